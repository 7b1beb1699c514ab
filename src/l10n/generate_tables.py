#!/usr/bin/env python3
"""Generates the C++ localisation tables from the text catalogue.

Usage: generate_tables.py CATALOGUE_DIR OUTPUT_DIR

CATALOGUE_DIR holds keys.txt (every key with its argument types) and one file
per language (en.txt, de.txt, ...). OUTPUT_DIR receives app_localizations.h
(the abstract interface), app_localizations_tables.h (the nine tables) and one
app_localizations_<language>.cpp per table.

Any inconsistency stops the build with "file:line: error: ...": a key missing
from a table or unknown to keys.txt, a placeholder outside a message's
arguments, a translation whose placeholders differ from the English ones, a
translated text that merely repeats the English one without saying so (@en),
or a Traditional Chinese text that repeats the Simplified one (@zh).

Language file syntax, one entry a line (blank lines and # comments ignored):
    key = "text"            the text; escapes \\n, \\" and \\\\
    key = @en               keeps the English text on purpose
    key = @zh               (zh_TW only) keeps the Simplified Chinese text
    key.zero = "..."        the three forms of a plural key (.zero/.one/.other)
    key = "..." @omit 1     a translation that leaves argument {1} out
"""

import os
import re
import sys

# (file stem, class name, locale name, parent table or None)
LANGUAGES = [
    ("de", "AppLocalizationsDe", "de", None),
    ("en", "AppLocalizationsEn", "en", None),
    ("es", "AppLocalizationsEs", "es", None),
    ("fr", "AppLocalizationsFr", "fr", None),
    ("id", "AppLocalizationsId", "id", None),
    ("ja", "AppLocalizationsJa", "ja", None),
    ("ko", "AppLocalizationsKo", "ko", None),
    ("zh", "AppLocalizationsZh", "zh", None),
    ("zh_TW", "AppLocalizationsZhTw", "zh_TW", "zh"),
]
ARG_TYPES = {"int": "qint64", "text": "const QString &", "value": "const QString &"}
PLURAL_FORMS = ("zero", "one", "other")
CPP_KEYWORDS = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
    "char", "class", "compl", "concept", "const", "consteval", "constexpr", "constinit", "const_cast",
    "continue", "co_await", "co_return", "co_yield", "decltype", "default", "delete", "do", "double",
    "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto",
    "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq", "nullptr",
    "operator", "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast", "requires",
    "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct", "switch",
    "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid", "typename", "union",
    "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
    # Qt's macros
    "signals", "slots", "emit", "foreach", "forever",
}
PLACEHOLDER = re.compile(r"\{(\d+)\}")


class CatalogueError(Exception):
    pass


def fail(path, line, message):
    raise CatalogueError("%s:%d: error: %s" % (path, line, message))


class Key:
    def __init__(self, name, args, plural, line):
        self.name = name
        self.args = args  # list of type names; ["int"] for a plural key
        self.plural = plural
        self.line = line

    @property
    def is_message(self):
        return bool(self.args)

    @property
    def english_only(self):
        return self.is_message and (self.name.startswith("discord") or self.name.startswith("slack"))

    @property
    def member(self):
        return self.name + "_" if self.name in CPP_KEYWORDS else self.name


def meaningful_lines(path):
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            yield number, line


def read_keys(path):
    keys = []
    seen = {}
    pattern = re.compile(r"^([A-Za-z_][A-Za-z0-9_]*)(?:\(([^)]*)\))?\s*$")
    for number, line in meaningful_lines(path):
        m = pattern.match(line.strip())
        if not m:
            fail(path, number, "cannot read the key line %r" % line)
        name, arglist = m.group(1), m.group(2)
        if name in seen:
            fail(path, number, "key '%s' listed twice (first on line %d)" % (name, seen[name]))
        seen[name] = number
        args, plural = [], False
        if arglist is not None:
            args = [a.strip() for a in arglist.split(",")]
            if args == ["plural"]:
                args, plural = ["int"], True
            for a in args:
                if a not in ARG_TYPES:
                    fail(path, number, "key '%s': unknown argument type '%s' (int, text, value or plural)" % (name, a))
        keys.append(Key(name, args, plural, number))
    return keys


def unescape(path, number, body):
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c == "\\":
            if i + 1 >= len(body):
                fail(path, number, "the text ends in a lone backslash")
            e = body[i + 1]
            if e == "n":
                out.append("\n")
            elif e in "\"\\":
                out.append(e)
            else:
                fail(path, number, "unknown escape \\%s" % e)
            i += 2
        elif c == '"':
            fail(path, number, 'unescaped " inside a text (write \\")')
        else:
            out.append(c)
            i += 1
    return "".join(out)


class Entry:
    """One value of a language file: a text, or a reference to another table."""

    def __init__(self, text, ref, omitted, line):
        self.text = text  # the text, or None for a reference
        self.ref = ref  # "en", "zh" or None
        self.omitted = omitted  # placeholders the translation leaves out on purpose
        self.line = line


def read_language(path):
    entries = {}
    pattern = re.compile(r'^([A-Za-z_][A-Za-z0-9_]*)(?:\.([a-z]+))?\s*=\s*(?:"(.*)"|@(en|zh))((?:\s+@omit(?:\s+\d+)+)?)\s*$')
    for number, line in meaningful_lines(path):
        m = pattern.match(line)
        if not m:
            fail(path, number, "cannot read the entry %r (expected key = \"text\", key = @en or key = @zh)" % line)
        name, form, body, ref, omit = m.groups()
        ident = (name, form)
        if ident in entries:
            fail(path, number, "'%s' given twice (first on line %d)" % (name + ("." + form if form else ""), entries[ident].line))
        omitted = set(int(x) for x in re.findall(r"\d+", omit or ""))
        text = unescape(path, number, body) if body is not None else None
        entries[ident] = Entry(text, ref, omitted, number)
    return entries


def placeholders(text):
    return set(int(n) for n in PLACEHOLDER.findall(text))


def check_text(path, line, key, form, text):
    """Placeholders must stay within the key's arguments."""
    label = key.name + ("." + form if form else "")
    found = placeholders(text)
    if not key.is_message and found:
        fail(path, line, "'%s' is a plain text but holds the placeholder {%d}" % (label, min(found)))
    bad = sorted(n for n in found if n < 1 or n > len(key.args))
    if bad:
        fail(path, line, "'%s' holds {%d} but takes %d argument(s)" % (label, bad[0], len(key.args)))
    if key.plural:
        if form == "other" and found != {1}:
            fail(path, line, "'%s' must show the count {1}" % label)
        if form in ("zero", "one") and found:
            fail(path, line, "'%s' is a fixed text and must not hold {1}" % label)


class Table:
    def __init__(self, stem, cls, locale, parent):
        self.stem, self.cls, self.locale, self.parent = stem, cls, locale, parent
        self.path = None
        self.values = {}  # (key name, form) -> text; only what this table defines itself


def load_tables(catalogue):
    keys_path = os.path.join(catalogue, "keys.txt")
    keys = read_keys(keys_path)
    by_name = {k.name: k for k in keys}
    tables = {}
    for stem, cls, locale, parent in LANGUAGES:
        t = Table(stem, cls, locale, parent)
        t.path = os.path.join(catalogue, stem + ".txt")
        if not os.path.exists(t.path):
            raise CatalogueError("%s: error: the table file is missing" % t.path)
        tables[stem] = t
    english = tables["en"]

    def forms(key):
        return PLURAL_FORMS if key.plural else (None,)

    raw = {stem: read_language(t.path) for stem, t in tables.items()}

    # Unknown keys, wrong forms, keys a table may not hold.
    for stem, entries in raw.items():
        path = tables[stem].path
        for (name, form), e in entries.items():
            key = by_name.get(name)
            if key is None:
                fail(path, e.line, "'%s' is not a key of keys.txt" % name)
            if form not in forms(key):
                if key.plural:
                    fail(path, e.line, "'%s' is a plural key: give %s" % (name, ", ".join(name + "." + f for f in PLURAL_FORMS)))
                fail(path, e.line, "'%s' has no form '%s'" % (name, form))
            if key.english_only and stem != "en":
                fail(path, e.line, "'%s' is a chat message and exists in the English table only" % name)
            if e.ref == "en" and stem == "en":
                fail(path, e.line, "the English table cannot refer to itself")
            if e.ref == "zh" and stem != "zh_TW":
                fail(path, e.line, "only the zh_TW table can keep the zh text (@zh)")
            if e.omitted and e.ref is not None:
                fail(path, e.line, "@omit applies to a written text only")

    # English first: complete, every placeholder within the arguments.
    for key in keys:
        for form in forms(key):
            e = raw["en"].get((key.name, form))
            label = key.name + ("." + form if form else "")
            if e is None:
                fail(english.path, 1, "'%s' (keys.txt line %d) has no English text" % (label, key.line))
            check_text(english.path, e.line, key, form, e.text)
            if e.omitted:
                fail(english.path, e.line, "the English table defines the arguments and cannot @omit")
            english.values[(key.name, form)] = e.text

    def resolved(stem, name, form):
        t = tables[stem]
        v = t.values.get((name, form))
        if v is not None:
            return v
        return resolved(t.parent, name, form)

    for stem, cls, locale, parent in LANGUAGES:
        if stem == "en":
            continue
        t = tables[stem]
        entries = raw[stem]
        for key in keys:
            if key.english_only:
                continue
            for form in forms(key):
                label = key.name + ("." + form if form else "")
                e = entries.get((key.name, form))
                if e is None:
                    fail(t.path, 1, "'%s' (keys.txt line %d) has no text in this table" % (label, key.line))
                english_text = english.values[(key.name, form)]
                if e.ref == "zh":
                    continue  # inherited from the zh table unchanged
                text = english_text if e.ref == "en" else e.text
                check_text(t.path, e.line, key, form, text)
                if e.ref is None:
                    if text == english_text:
                        fail(t.path, e.line, "'%s' repeats the English text; write '%s = @en' to keep it on purpose" % (label, label))
                    if parent is not None and text == resolved(parent, key.name, form):
                        fail(t.path, e.line, "'%s' repeats the %s text; write '%s = @%s' to keep it" % (label, parent, label, parent))
                    expected = placeholders(english_text)
                    found = placeholders(text)
                    for n in sorted(e.omitted):
                        if n not in expected:
                            fail(t.path, e.line, "'%s' omits {%d}, which the English text does not show" % (label, n))
                        if n in found:
                            fail(t.path, e.line, "'%s' says @omit %d but shows {%d}" % (label, n, n))
                    if found != expected - e.omitted:
                        missing = sorted(expected - e.omitted - found)
                        extra = sorted(found - expected)
                        what = ("leaves out {%d} (add '@omit %d' if meant)" % (missing[0], missing[0])) if missing else ("shows {%d}, which the English text does not" % extra[0])
                        fail(t.path, e.line, "'%s' %s" % (label, what))
                t.values[(key.name, form)] = text
    return keys, tables


# ---------------------------------------------------------------------------
# C++ output

def cpp_literal(text):
    out = []
    for c in text:
        if c == "\\":
            out.append("\\\\")
        elif c == '"':
            out.append('\\"')
        elif c == "\n":
            out.append("\\n")
        elif ord(c) < 0x20:
            out.append("\\x%02x" % ord(c))
        else:
            out.append(c)
    return 'QStringLiteral("%s")' % "".join(out)


def comment_text(text):
    return text.replace("\n", "\\n").replace("*/", "* /")


def params(key, used=None, named=True):
    parts = []
    for i, a in enumerate(key.args, 1):
        name = ("p%d" % i) if named and (used is None or i in used) else ""
        t = ARG_TYPES[a]
        parts.append((t + name) if t.endswith("&") or not name else (t + " " + name))
    return ", ".join(parts)


def arg_expr(key, n):
    return "QString::number(p%d)" % n if key.args[n - 1] == "int" else "p%d" % n


def concat(key, text):
    pieces = []
    pos = 0
    for m in PLACEHOLDER.finditer(text):
        if m.start() > pos:
            pieces.append(cpp_literal(text[pos:m.start()]))
        pieces.append(arg_expr(key, int(m.group(1))))
        pos = m.end()
    if pos < len(text):
        pieces.append(cpp_literal(text[pos:]))
    if not pieces:
        return "QString()"
    return " + ".join(pieces)


def declaration(key, virtual, override):
    sig = "QString %s(%s) const" % (key.member, params(key))
    if virtual:
        return "    virtual %s = 0;" % sig
    return "    %s%s;" % (sig, " override" if override else "")


HEADER_NOTE = "// Generated by src/l10n/generate_tables.py from src/l10n/catalogue; do not edit.\n"


def write(path, content):
    # Rewrite only on change so that an unchanged catalogue rebuilds nothing.
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(content)


def generate(keys, tables, out):
    english = tables["en"]
    shared = [k for k in keys if not k.english_only]
    chat = [k for k in keys if k.english_only]
    n_texts = sum(1 for k in shared if not k.is_message)
    n_messages = sum(1 for k in shared if k.is_message)

    h = [HEADER_NOTE, "#pragma once\n\n#include <QString>\n#include <QtGlobal>\n\n"]
    h.append("// The interface of one table of interface texts: a read-only text per text key\n")
    h.append("// (%d) and an operation per message key (%d) that builds the finished text from\n" % (n_texts, n_messages))
    h.append("// its arguments. Member names are the keys; a key that is a C++ keyword gets a\n")
    h.append("// trailing underscore (delete_, export_). Each member's comment shows its English text.\n")
    h.append("class AppLocalizations {\npublic:\n")
    h.append("    explicit AppLocalizations(QString localeName) : localeName(std::move(localeName)) {}\n")
    h.append("    virtual ~AppLocalizations() = default;\n")
    h.append("    AppLocalizations(const AppLocalizations &) = delete;\n")
    h.append("    AppLocalizations &operator=(const AppLocalizations &) = delete;\n\n")
    h.append("    // The table in force in this window process (LocalizationScope).\n")
    h.append("    static const AppLocalizations &of();\n\n")
    h.append("    // Canonical locale name of the table (\"de\", ..., \"zh_TW\").\n")
    h.append("    const QString localeName;\n\n")
    for k in shared:
        e = english.values
        if k.plural:
            h.append("    // zero \"%s\", one \"%s\", other \"%s\"\n" % tuple(comment_text(e[(k.name, f)]) for f in PLURAL_FORMS))
        else:
            h.append("    // \"%s\"\n" % comment_text(e[(k.name, None)]))
        h.append(declaration(k, True, False) + "\n")
    h.append("};\n")
    write(os.path.join(out, "app_localizations.h"), "".join(h))

    t = [HEADER_NOTE, "#pragma once\n\n#include \"app_localizations.h\"\n\n"]
    for stem, cls, locale, parent in LANGUAGES:
        table = tables[stem]
        base = tables[parent].cls if parent else "AppLocalizations"
        own = [k for k in shared if any((k.name, f) in table.values for f in (PLURAL_FORMS if k.plural else (None,)))]
        t.append("class %s : public %s {\npublic:\n" % (cls, base))
        t.append("    explicit %s(QString localeName = QStringLiteral(\"%s\")) : %s(std::move(localeName)) {}\n" % (cls, locale, base))
        for k in own:
            t.append(declaration(k, False, True) + "\n")
        if stem == "en":
            t.append("\n    // Chat messages: read only from this table, whatever the interface language.\n")
            for k in chat:
                t.append("    // \"%s\"\n" % comment_text(english.values[(k.name, None)]))
                t.append(declaration(k, False, False) + "\n")
        t.append("};\n\n")
    write(os.path.join(out, "app_localizations_tables.h"), "".join(t))

    for stem, cls, locale, parent in LANGUAGES:
        table = tables[stem]
        c = [HEADER_NOTE, "#include \"app_localizations_tables.h\"\n"]
        for k in keys:
            if k.english_only and stem != "en":
                continue
            if k.plural:
                if (k.name, "other") not in table.values:
                    continue
                v = table.values
                c.append("\nQString %s::%s(qint64 p1) const\n{\n" % (cls, k.member))
                c.append("    // 0 and 1 take their own forms; every other whole count falls in the\n")
                c.append("    // other category in all nine languages.\n")
                c.append("    if (p1 == 0)\n        return %s;\n" % cpp_literal(v[(k.name, "zero")]))
                c.append("    if (p1 == 1)\n        return %s;\n" % cpp_literal(v[(k.name, "one")]))
                c.append("    return %s;\n}\n" % concat(k, v[(k.name, "other")]))
                continue
            text = table.values.get((k.name, None))
            if text is None:
                continue
            if not k.is_message:
                c.append("\nQString %s::%s() const\n{\n    return %s;\n}\n" % (cls, k.member, cpp_literal(text)))
            else:
                used = placeholders(text)
                c.append("\nQString %s::%s(%s) const\n{\n    return %s;\n}\n" % (cls, k.member, params(k, used), concat(k, text)))
        write(os.path.join(out, "app_localizations_%s.cpp" % stem.lower()), "".join(c))


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: generate_tables.py CATALOGUE_DIR OUTPUT_DIR\n")
        return 2
    try:
        keys, tables = load_tables(argv[1])
    except CatalogueError as e:
        sys.stderr.write(str(e) + "\n")
        return 1
    os.makedirs(argv[2], exist_ok=True)
    generate(keys, tables, argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
