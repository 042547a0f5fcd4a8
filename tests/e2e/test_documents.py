"""The Markdown documents of the tree: every link between them reaches a file that is there,
and every link to a section reaches a heading of that file; the README stays a user's page
of at most about 300 lines."""
import os
import re
import unittest
from pathlib import Path

SOURCE = Path(os.environ.get("VNL_SOURCE_DIR", str(Path(__file__).resolve().parents[2])))
DOCUMENTS = [SOURCE / "README.md", SOURCE / "CONTRIBUTING.md", *sorted((SOURCE / "doc").glob("*.md"))]
LINK = re.compile(r"\]\(([^)\s]+)\)")


def anchor(heading: str) -> str:
    """The anchor a Markdown renderer gives a heading: lower case, spaces as '-', no punctuation."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors(path: Path) -> set:
    return {anchor(line.lstrip("#")) for line in path.read_text().splitlines() if line.startswith("#")}


class DocumentLinksTest(unittest.TestCase):
    def test_every_link_reaches_a_file_and_a_heading(self):
        for document in DOCUMENTS:
            for target in LINK.findall(document.read_text()):
                if re.match(r"[a-z]+:", target):
                    continue  # a web address
                with self.subTest(document=document.name, link=target):
                    path, _, section = target.partition("#")
                    linked = (document.parent / path).resolve() if path else document
                    self.assertTrue(linked.exists(), f"{document.name} links to {target}")
                    if section:
                        self.assertIn(section, anchors(linked), f"{document.name} links to {target}")

    def test_the_readme_is_a_page_for_users(self):
        readme = (SOURCE / "README.md").read_text()
        self.assertLessEqual(len(readme.splitlines()), 320)
        for command in ("scripts/demo", "scripts/test"):
            self.assertIn(f"`{command}`", readme)


if __name__ == "__main__":
    unittest.main()
