"""nginx with fcgiwrap as docs/nginx.md sets them up: the snippet of step 3
or the package's, the password, and the lines that let a dashboard's
preflight past it, each made by the guide's own commands. nginx and
fcgiwrap run as private instances, fcgiwrap as www-data on a socket of its
own, as Debian's socket unit starts it."""
import os
import pwd
import shutil
import unittest

from harness import REPO, CGI_USER, accepts, accepts_unix, free_port
from guides import GuideCase, need

NGINX_CONF = """\
daemon off;
user {user} {user};
worker_processes 1;
pid {prefix}/nginx.pid;
error_log {log};
events {{ worker_connections 64; }}
http {{
    access_log {logs}/access.log;
    client_body_temp_path {prefix}/body;
    fastcgi_temp_path {prefix}/fastcgi;
    proxy_temp_path {prefix}/proxy;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    # As Debian's nginx.conf: conf.d at the http level, the site's server
    # block with the guide's include line.
    include {etc}/conf.d/*.conf;
    server {{
        listen 127.0.0.1:{port};
        server_name _;
        include snippets/corvane.conf;
    }}
}}
"""

# (layout, how the snippet comes, the program's address)
LAYOUTS = (("step 3's snippet", "guide", "/cgi-bin/corvane"),
           ("the package's snippet", "package", "/corvane/corvane"))


class NginxTest(GuideCase):
    DOC = REPO / "docs" / "nginx.md"

    def start(self, layout):
        nginx, fcgiwrap = need("nginx"), need("fcgiwrap")
        root = self.sandbox()
        etc, prefix, run = root / "etc", root / "prefix", root / "run"
        for folder in (etc / "conf.d", etc / "snippets", prefix, run):
            folder.mkdir(parents=True)
        # fcgiwrap makes its socket as the CGI user.
        entry = pwd.getpwnam(CGI_USER)
        os.chown(run, entry.pw_uid, entry.pw_gid)
        socket = run / "fcgiwrap.socket"
        # The snippet's "include fastcgi_params" is Debian's file.
        shutil.copy("/etc/nginx/fastcgi_params", etc)
        paths = {"/etc/nginx/": f"{etc}/", "/srv/corvane": self.site.root,
                 "/usr/lib/corvane/": f"{self.site.cgi_bin}/",
                 "/usr/share/corvane/www/": f"{self.site.root}/share/corvane/",
                 "/run/fcgiwrap.socket": socket}
        port = free_port()
        log = self.site.error_log
        (etc / "nginx.conf").write_text(NGINX_CONF.format(
            user=CGI_USER, prefix=prefix, log=log, logs=log.parent, etc=etc, port=port))
        # The guide's "nginx -t" checks this configuration.
        stubs = f'nginx() {{ command nginx -c {etc}/nginx.conf -p {prefix}/ -e {log} "$@"; }}\n'

        if layout == "guide":
            self.run_example("snippet", paths, stubs)
        else:
            self.install_package_file("nginx/corvane.conf", etc / "snippets" / "corvane.conf", paths)
        for name in ("password-file", "password", "preflight"):
            self.run_example(name, paths, stubs)

        # Debian's fcgiwrap hands the program's standard error to nginx (-f).
        self.serve("fcgiwrap", [fcgiwrap, "-f", "-s", f"unix:{socket}"], lambda: accepts_unix(socket),
                   user=CGI_USER, group=CGI_USER, extra_groups=[])
        self.serve("nginx", [nginx, "-c", str(etc / "nginx.conf"), "-p", f"{prefix}/", "-e", str(log)],
                   lambda: accepts(port))
        return port

    def test_a_dashboards_preflight_passes_the_password_and_nothing_else(self):
        self.check_every_layout(LAYOUTS)


if __name__ == "__main__":
    unittest.main()
