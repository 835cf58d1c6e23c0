#!/usr/bin/env python3
"""The documentation check finds each kind of drift in a small repository of its own."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_docs  # noqa: E402

PAGE = """# page

```
tool --run
```

(tested by `Suite.Runs`)

```
tool --renamed
```

(tested by `Suite.WasRenamed`)

```
tool --untested
```

```
tool --later
```
<!-- test pending -->

<!-- copy of docs/examples/example.c -->
```c
int main(void) { return 0; }
```

(tested by `tool.ctest_name`)

<!-- copy of docs/examples/example.c -->
```c
int main(void) { return 1; }
```

(tested by `Suite.Runs`, `Fixture.Case`) and [the header](../apps/tool/tool.h), [gone](missing.md).
"""

# The same checks with one "Tested by:" line per section.
SECTIONS = """# sections

## Covered by its line

```
tool --sectioned
```

It prints:

```
done
```

Tested by: `Suite.Runs`,
`Fixture.Case`.

## A line names a lost test

```
tool --lost
```

Tested by: `Suite.Lost`.

## A comment line in a block is no heading

```
tool --config tool.properties
```

```
# the configuration folder
config.dir=C:/cfg
```

Tested by: `Suite.Runs`.

## Without its line

```
tool --bare
```

## The next section's line covers only its own

Tested by: `Suite.Runs`.

```
tool --before-the-line
```
"""


class CheckDocs(unittest.TestCase):
    def test_each_kind_of_drift_is_found(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            (root / "apps/tool/tests").mkdir(parents=True)
            (root / "testing").mkdir()
            (root / "docs/examples").mkdir(parents=True)
            (root / "apps/tool/tool.h").write_text("")
            (root / "apps/tool/tests/tool_test.cpp").write_text(
                "TEST(Suite, Runs) {}\nTEST_F( Fixture , Case ) {}\n")
            (root / "apps/tool/CMakeLists.txt").write_text("add_test(NAME tool.ctest_name COMMAND x)\n")
            (root / "docs/examples/example.c").write_text("int main(void) { return 0; }\n")
            (root / "README.md").write_text("# readme\n\nSee [the page](docs/page.md).\n")
            (root / "docs/page.md").write_text(PAGE)
            (root / "docs/sections.md").write_text(SECTIONS)

            faults, pending = check_docs.check(root)

            self.assertEqual(pending, ["docs/page.md:19: tool --later"])
            self.assertEqual(
                sorted(faults),
                sorted([
                    "docs/page.md: no test named Suite.WasRenamed",
                    "docs/page.md:15: block without a test: tool --untested",
                    "docs/page.md:32: block differs from docs/examples/example.c",
                    "docs/page.md: link to missing missing.md",
                    "docs/sections.md: no test named Suite.Lost",
                    "docs/sections.md:41: block without a test: tool --bare",
                    "docs/sections.md:49: block without a test: tool --before-the-line",
                ]))


if __name__ == "__main__":
    unittest.main()
