#!/usr/bin/env python3
"""Finds Cyrillic string literals in our code that reach the user without a translation key.

  usage: check-user-texts.py [--root DIR] [--allow FILE]

Every text a user reads goes through a key of the language files, with the Russian text as the key's
default. A Cyrillic literal (comments are not looked at) passes when
  * it is an argument of a key lookup (KEY_CALLS: the lookup with its default), or
  * it stands in one argument list or braced row together with a key: a literal that is a name made of
    Latin letters, digits, "_", "." and "*" (the caption and the help keyword of a control, a row of a
    table of keys and defaults), or
  * it is an item of a control's item list (ITEM_CALLS), which the control's key translates item by
    item, or
  * it stands in the body of a function that gives the default text of a key (DEFAULT_FUNCTIONS), or
  * the allow-list names it: lines "PATH<TAB>TEXT<TAB>why" (TEXT is the literal's content as written
    in the code, "*" for every literal of the file; "#" starts a comment line).
The folders looked at are app/, sources/, tools/, platform/, sheet/ and engine/ (tests are not: their
Cyrillic is data).
Prints one line per literal that passes none of these ("file:line: text") and exits 1 when there is
any, also for an allow-list line that no longer matches anything (so the list stays true); exits 2 on
bad usage. Python 3 standard library only.
"""
import argparse
import os
import re
import sys

FOLDERS = ("app", "sources", "tools", "platform", "sheet", "engine")
EXTENSIONS = (".cpp", ".h")
# Calls that look a key up with its default text.
KEY_CALLS = {"GetLangString", "Lang", "ToolText"}
# Calls whose texts are the items of a control, translated through the control's key.
ITEM_CALLS = {"SetItems", "addItems", "Texts"}
# Functions that give the Russian default of a key chosen elsewhere (e.g. by the kind of an error).
DEFAULT_FUNCTIONS = {"DefaultText"}
# Words between a function's parameter list and its body.
AFTER_PARAMETERS = {"const", "override", "noexcept", "final"}
# Wrappers of a literal that do not change where it goes.
WRAPPERS = {"QStringLiteral", "QLatin1String", "QLatin1StringView", "QString", "fromUtf8", "fromUtf16",
            "QStringView", "QByteArrayLiteral"}
CYRILLIC = re.compile("[\u0400-\u04FF]")
KEY = re.compile(r"^[A-Za-z_*][A-Za-z0-9_.*]*$")


def tokens(src):
    """Yields (kind, text, line): kinds "str" (content of a string literal), "id", "punct"."""
    i, n, line = 0, len(src), 1
    while i < n:
        c = src[i]
        if c == "\n":
            line += 1
            i += 1
        elif c.isspace():
            i += 1
        elif src.startswith("//", i):
            j = src.find("\n", i)
            i = n if j < 0 else j
        elif src.startswith("/*", i):
            j = src.find("*/", i + 2)
            j = n if j < 0 else j + 2
            line += src.count("\n", i, j)
            i = j
        elif c == "#" and (i == 0 or src[i - 1] == "\n"):  # a preprocessor line (continued by "\")
            j = i
            while True:
                k = src.find("\n", j)
                if k < 0:
                    k = n
                    break
                if src[k - 1] != "\\":
                    break
                j = k + 1
            text = src[i:k]
            m = re.match(r'#\s*include\b', text)
            if not m:  # a macro's strings count as code
                for kind, t, l in tokens(re.sub(r"^#\s*\w+", "", text)):
                    yield kind, t, line + l - 1
            line += src.count("\n", i, k)
            i = k
        elif c.isalpha() or c == "_":
            j = i
            while j < n and (src[j].isalnum() or src[j] == "_"):
                j += 1
            word = src[i:j]
            if j < n and src[j] == '"' and word in ("u8", "u", "U", "L"):
                i = j  # the prefix of a literal
                continue
            if j < n and src[j] == '"' and word in ("u8R", "uR", "UR", "LR", "R"):
                m = re.match(r'"([^(\s]*)\(', src[j:j + 20])
                end = ")" + m.group(1) + '"'
                k = src.find(end, j + m.end())
                yield "str", src[j + m.end():k], line
                line += src.count("\n", i, k)
                i = k + len(end)
                continue
            if j < n and src[j] == "'" and word in ("u8", "u", "U", "L"):
                i = j
                continue
            yield "id", word, line
            i = j
        elif c.isdigit():
            j = i
            while j < n and (src[j].isalnum() or src[j] in "._'"):
                j += 1
            i = j
        elif c == '"':
            j = i + 1
            while j < n and src[j] != '"':
                j += 2 if src[j] == "\\" else 1
            yield "str", src[i + 1:j], line
            i = j + 1
        elif c == "'":
            j = i + 1
            while j < n and src[j] != "'":
                j += 2 if src[j] == "\\" else 1
            i = j + 1
        else:
            yield "punct", c, line
            i += 1


class Group:
    """An argument list "(...)" or a braced list or body "{...}", with the name of the call."""

    def __init__(self, opener, name, defaults=False):
        self.opener = opener
        self.name = name
        self.defaults = defaults  # inside the body of a function of DEFAULT_FUNCTIONS
        self.keys = False  # holds a key-like literal (directly or through a wrapper)
        self.items = []    # Cyrillic literals standing in it: (line, text)


def findings(src):
    """The Cyrillic literals of a source that pass no rule of the code itself: [(line, text)]."""
    out = []
    stack = [Group("", "")]
    last_id = ""
    closed = None  # the argument list just closed, while only AFTER_PARAMETERS words follow it
    for kind, text, line in tokens(src):
        if kind == "id":
            last_id = text
            if text not in AFTER_PARAMETERS:
                closed = None
            continue
        if kind == "str":
            top = stack[-1]
            if CYRILLIC.search(text):
                top.items.append((line, text))
            elif KEY.match(text) and any(ch.isalpha() for ch in text):
                top.keys = True
            last_id = ""
            continue
        if text in "({":
            body = text == "{" and closed is not None and closed.name in DEFAULT_FUNCTIONS
            stack.append(Group(text, last_id if text == "(" else "", stack[-1].defaults or body))
            closed = None
        elif text in ")}" and len(stack) > 1:
            g = stack.pop()
            parent = stack[-1]
            closed = g if g.opener == "(" else None
            if g.defaults:
                pass
            elif g.opener == "(" and g.name in WRAPPERS:
                # The wrapped literal stands where the wrapper stands.
                parent.keys = parent.keys or g.keys
                parent.items.extend(g.items)
            elif g.keys or (g.opener == "(" and (g.name in KEY_CALLS or g.name in ITEM_CALLS)):
                pass
            elif g.opener == "{":
                # A braced list is one argument or one initializer: its texts belong to what holds it.
                parent.items.extend(g.items)
            else:
                out.extend(g.items)
        elif text == ";" and stack[-1].opener != "(":
            # A statement of a body (or of the file) is judged on its own.
            top = stack[-1]
            if not top.keys and not top.defaults:
                out.extend(top.items)
            top.items, top.keys = [], False
            closed = None
        else:
            closed = None
        last_id = ""
    for g in stack:
        if not g.keys and not g.defaults:
            out.extend(g.items)
    return out


def read_allow(path):
    allowed = []
    if not path:
        return allowed
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            parts = line.split("\t")
            if len(parts) != 3 or not parts[2].strip():
                print(f"{path}:{number}: expected PATH<TAB>TEXT<TAB>why", file=sys.stderr)
                sys.exit(2)
            allowed.append([parts[0], parts[1], number, False])
    return allowed


def main():
    parser = argparse.ArgumentParser(add_help=True)
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--allow", default="")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    allowed = read_allow(args.allow)
    bad = []
    for folder in FOLDERS:
        for base, dirs, files in os.walk(os.path.join(root, folder)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(EXTENSIONS):
                    continue
                path = os.path.join(base, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                with open(path, encoding="utf-8", errors="replace") as f:
                    src = f.read()
                for line, text in findings(src):
                    hit = [a for a in allowed if a[0] == rel and a[1] in ("*", text)]
                    for a in hit:
                        a[3] = True
                    if not hit:
                        bad.append(f"{rel}:{line}: \"{text}\"")
    for a in allowed:
        if not a[3]:
            bad.append(f"{args.allow}:{a[2]}: no such literal any more: {a[0]} \"{a[1]}\"")
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
