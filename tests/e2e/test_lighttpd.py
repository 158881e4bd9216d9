"""lighttpd as docs/lighttpd.md sets it up: the file of step 3 or the
package's, the password, and the lines that let a dashboard's preflight
past it, each made and enabled by the guide's own commands. lighttpd runs
as a private instance, its CGI programs as www-data."""
import os
import pwd
import unittest

from harness import REPO, CGI_USER, accepts, free_port
from guides import GuideCase, need

# Debian's lighttpd.conf, but on a loopback port and with every path in
# the test's folders.
LIGHTTPD_CONF = """\
server.modules = ( "mod_indexfile", "mod_access", "mod_alias", "mod_redirect" )
server.document-root = "{share}"
server.upload-dirs = ( "{root}/uploads" )
server.errorlog = "{logs}/lighttpd.log"
server.pid-file = "{root}/lighttpd.pid"
server.username = "{user}"
server.groupname = "{user}"
server.bind = "127.0.0.1"
server.port = {port}
index-file.names = ( "index.html" )
include "{etc}/conf-enabled/*.conf"
server.modules += ( "mod_staticfile" )
"""

# (layout, how the file comes, the program's address)
LAYOUTS = (("step 3's file", "guide", "/cgi-bin/corvane"),
           ("the package's file", "package", "/corvane/corvane"))


class LighttpdTest(GuideCase):
    DOC = REPO / "docs" / "lighttpd.md"

    def start(self, layout):
        lighttpd = need("lighttpd")
        root = self.sandbox()
        etc = root / "etc"
        for folder in (etc / "conf-available", etc / "conf-enabled", root / "uploads"):
            folder.mkdir(parents=True)
        paths = {"/etc/lighttpd/": f"{etc}/", "/srv/corvane": self.site.root,
                 "/usr/lib/corvane/": f"{self.site.cgi_bin}/",
                 "/usr/share/corvane/www/": f"{self.site.root}/share/corvane/",
                 "/var/log/lighttpd/": f"{self.site.error_log.parent}/"}
        # As Debian's /var/log/lighttpd: lighttpd opens its logs as www-data.
        entry = pwd.getpwnam(CGI_USER)
        os.chown(self.site.error_log.parent, entry.pw_uid, entry.pw_gid)
        port = free_port()
        (etc / "lighttpd.conf").write_text(LIGHTTPD_CONF.format(
            share=self.site.root / "share" / "corvane", root=root, logs=self.site.error_log.parent,
            user=CGI_USER, port=port, etc=etc))
        # Debian's lighty-enable-mod links conf-available/NN-name.conf into
        # conf-enabled.
        stubs = (f'lighty-enable-mod() {{ local m; for m; do (cd {etc}/conf-enabled && '
                 f'ln -s ../conf-available/[0-9][0-9]-"$m".conf .); done; }}\n')

        if layout == "guide":
            self.run_example("snippet", paths, stubs)
            self.run_example("enable", paths, stubs)
        else:
            self.install_package_file("lighttpd/50-corvane.conf", etc / "conf-available" / "50-corvane.conf",
                                      paths)
            self.run_example("package", paths, stubs)
        for name in ("password", "preflight"):
            self.run_example(name, paths, stubs)

        self.serve("lighttpd", [lighttpd, "-D", "-f", str(etc / "lighttpd.conf")], lambda: accepts(port))
        return port

    def test_a_dashboards_preflight_passes_the_password_and_nothing_else(self):
        self.check_every_layout(LAYOUTS)


if __name__ == "__main__":
    unittest.main()
