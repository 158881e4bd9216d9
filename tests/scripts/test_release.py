"""scripts/release on a clone of this repository: the archive is named by
the changelog's version and unpacks, by the install guide's own lines, to
the folder of that name with the committed source in it."""
import re
import shutil
import subprocess
import tarfile
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]


def guide_lines():
    """The install guide's block that unpacks a release archive."""
    text = (REPO / "docs" / "install.md").read_text()
    for block in re.findall(r"^```sh\n(.*?)^```$", text, re.M | re.S):
        if "tar -xf corvane-<version>.tar.gz" in block:
            return block
    raise AssertionError("the install guide has no block that unpacks a release archive")


class ReleaseTest(unittest.TestCase):
    def setUp(self):
        if shutil.which("git") is None or not (REPO / ".git").exists():
            self.skipTest("needs git and a clone of the repository")
        self.scratch = Path(tempfile.mkdtemp(prefix="corvane-release."))
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        # A clone holds what is committed: the script refuses a checkout
        # with changes, as a developer's may have.
        self.clone = self.scratch / "clone"
        subprocess.run(["git", "clone", "-q", "--no-hardlinks", str(REPO), str(self.clone)], check=True)

    def test_the_archive_unpacks_as_the_guide_says(self):
        version = re.match(r"corvane \(([^)]*)\)", (self.clone / "debian/changelog").read_text()).group(1)
        made = subprocess.run([self.clone / "scripts/release", "--out", self.scratch],
                              check=True, capture_output=True, text=True).stdout.strip()
        self.assertEqual(Path(made), self.scratch / f"corvane-{version}.tar.gz")
        with tarfile.open(made) as archive:
            names = archive.getnames()
        self.assertTrue(all(name == f"corvane-{version}" or name.startswith(f"corvane-{version}/")
                            for name in names), names[:5])
        unpack = self.scratch / "unpack"
        unpack.mkdir()
        shutil.copy(made, unpack)
        script = guide_lines().replace("<version>", version) + "\npwd\n"
        done = subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=unpack,
                              check=True, capture_output=True, text=True)
        folder = Path(done.stdout.strip())
        self.assertEqual(folder, unpack / f"corvane-{version}")
        for path in ("scripts/package", "debian/changelog", "corvane.cpp"):
            self.assertTrue((folder / path).is_file(), path)
        self.assertFalse((folder / ".git").exists())

    def test_a_checkout_with_changes_is_refused(self):
        (self.clone / "README.md").write_text("changed\n")
        done = subprocess.run([self.clone / "scripts/release", "--out", self.scratch],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 1)
        self.assertIn("not committed", done.stderr)
        self.assertEqual(list(self.scratch.glob("*.tar.gz")), [])


if __name__ == "__main__":
    unittest.main()
