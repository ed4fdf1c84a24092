"""Lists the end-to-end tests for CMake to register, one "module.Class.method" a line, as
unittest's own loader finds them in every test_*.py here. Fails when a module cannot be
imported, or when a test method written in a file is not among those the loader finds (a
second method of the same name in a class hides the first, and would never run)."""
import ast
import pathlib
import sys
import unittest

HERE = pathlib.Path(__file__).resolve().parent


def written(path: pathlib.Path) -> list:
    """Every test method the file defines, as module.Class.method."""
    tree = ast.parse(path.read_text(), str(path))
    return [f"{path.stem}.{node.name}.{item.name}"
            for node in tree.body if isinstance(node, ast.ClassDef)
            for item in node.body
            if isinstance(item, ast.FunctionDef) and item.name.startswith("test")]


def loaded(suite) -> list:
    found = []
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            found += loaded(test)
        elif isinstance(test, unittest.loader._FailedTest):
            raise SystemExit(f"cannot load {test.id()}: {test._exception}")
        else:
            found.append(test.id())
    return found


def main():
    sys.path.insert(0, str(HERE))
    found = loaded(unittest.defaultTestLoader.discover(str(HERE), pattern="test_*.py",
                                                        top_level_dir=str(HERE)))
    defined = [name for path in sorted(HERE.glob("test_*.py")) for name in written(path)]
    hidden = sorted(set(name for name in defined if defined.count(name) > 1))
    missing = sorted(set(defined) - set(found))
    if hidden or missing or not found:
        raise SystemExit(f"tests that would never run: {hidden + missing or 'all of them'}")
    print("\n".join(sorted(found)))


if __name__ == "__main__":
    main()
