"""The system's own texts, read from the sources, and the players' guide's
quotes of them: what the guide puts in 「」 must be a text the player sees
(a control, a launcher line, a notice, a title, a console message), with
example numbers where the text has a number."""
import glob
import os
import re

SOURCE = os.environ.get("MLO_SOURCE") or os.path.abspath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
GUIDE = os.path.join(SOURCE, "docs", "players-guide.txt")
# Where the player-visible texts live: the DLL, its resources and the three
# programs.
TEXT_SOURCES = ["dll/**/*.h", "dll/**/*.cpp", "dll/**/*.rc", "patcher/*.cpp", "updater/*.cpp",
                "netcheck/*.cpp"]


def _strip_comments_and_split(code):
    """[(is_wide, body)] of the string literals of C/C++/rc code, adjacent
    literals joined, comments skipped."""
    out = []
    i, n = 0, len(code)
    last_end = None
    while i < n:
        c = code[i]
        if code.startswith("//", i):
            j = code.find("\n", i)
            i = n if j < 0 else j
            continue
        if code.startswith("/*", i):
            j = code.find("*/", i + 2)
            i = n if j < 0 else j + 2
            continue
        if c == "'":
            j = i + 1
            while j < n and code[j] != "'":
                j += 2 if code[j] == "\\" else 1
            i = j + 1
            continue
        wide = code.startswith('L"', i)
        if c == '"' or wide:
            j = i + (2 if wide else 1)
            start = j
            while j < n and code[j] != '"':
                j += 2 if code[j] == "\\" else 1
            body = code[start:j]
            joined = last_end is not None and code[last_end:i].strip() == ""
            if joined and out:
                out[-1] = (out[-1][0] or wide, out[-1][1] + [(wide, body)])
            else:
                out.append((wide, [(wide, body)]))
            i = j + 1
            last_end = i
            continue
        if not c.isspace():
            last_end = None
        i += 1
    return out


_SIMPLE = {"n": "\n", "r": "\r", "t": "\t", "0": "\0", "\\": "\\", '"': '"', "'": "'", "?": "?"}


def _decode(wide, body):
    """The text of one literal: wide ones as UTF-16 code points, narrow ones
    as bytes, which the system's narrow texts hold in Shift-JIS."""
    units = []
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            units.append(c if wide else c.encode("utf-8"))
            i += 1
            continue
        e = body[i + 1]
        if e in "xX":
            j = i + 2
            while j < len(body) and body[j] in "0123456789abcdefABCDEF":
                j += 1
            v = int(body[i + 2:j], 16)
            units.append(chr(v) if wide else bytes([v & 0xFF]))
            i = j
        elif e == "u":
            units.append(chr(int(body[i + 2:i + 6], 16)) if wide else
                         chr(int(body[i + 2:i + 6], 16)).encode("utf-8"))
            i += 6
        else:
            s = _SIMPLE.get(e, e)
            units.append(s if wide else s.encode("ascii"))
            i += 2
    if wide:
        return "".join(units)
    data = b"".join(units)
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("cp932", errors="replace")


def product_texts(source=SOURCE):
    """Every string literal of the system's player-facing code, decoded."""
    texts = []
    for pattern in TEXT_SOURCES:
        for path in sorted(glob.glob(os.path.join(source, pattern), recursive=True)):
            with open(path, encoding="utf-8", errors="replace") as f:
                code = f.read()
            for _, parts in _strip_comments_and_split(code):
                texts.append("".join(_decode(w, b) for w, b in parts))
    return texts


_FORMAT = re.compile(r"%[-+ #0]*\d*(?:\.\d+)?(?:ll|l|h)?[diuxX]")
_TEXT_ARG = re.compile(r"%l?s")
_WILD = "\x01"


def normalise(text):
    """Numbers, and the format specifiers that print them, as one '#';
    a text argument (%s) as a wildcard."""
    text = _TEXT_ARG.sub(_WILD, text)
    text = _FORMAT.sub("#", text)
    text = re.sub(r"\d+", "#", text)
    return re.sub("#+", "#", text)


def text_lines(texts):
    lines = []
    for t in texts:
        lines += [normalise(l) for l in re.split(r"\r\n|\n", t) if l.strip()]
    return lines


def quote_found(quote, lines):
    """Whether the quote is part of a line of the system's texts (of a
    line's text between its text arguments, %s), or the whole of a line
    with its text arguments filled in. A line that is mostly arguments
    ("%s", "%s%dP %d ms") matches nothing on its own."""
    q = normalise(quote)
    for line in lines:
        if _WILD not in line:
            if q in line:
                return True
            continue
        if any(q in part for part in line.split(_WILD)):
            return True
        literal = re.sub(r"[\s#%s]" % _WILD, "", line)
        if len(literal) >= 4 and re.fullmatch(
                ".+".join(re.escape(p) for p in line.split(_WILD)), q):
            return True
    return False


def guide_text():
    with open(GUIDE, encoding="utf-8") as f:
        return f.read()


def guide_quotes(text=None):
    return re.findall("\u300c([^\u300d]*)\u300d", text if text is not None else guide_text())


def settings_keys(source=SOURCE):
    """(section, key) of every mlo.ini key the DLL reads or writes."""
    keys = set()
    names = {}
    for path in glob.glob(os.path.join(source, "dll", "**", "*.cpp"), recursive=True):
        with open(path, encoding="utf-8", errors="replace") as f:
            code = f.read()
        for name, value in re.findall(r'(k\w+)\[\]\s*=\s*L"(\w+)"', code):
            names[name] = value
        for section, key in re.findall(r'\(\s*(L"\w+"|k\w+)\s*,\s*L"(\w+)"', code):
            keys.add((section, key))
    out = set()
    for section, key in keys:
        section = section[2:-1] if section.startswith('L"') else names.get(section, "")
        if section in ("Network", "Font", "Option", "IM", "Replay", "Relay"):
            out.add((section, key))
    return out


def guide_settings(text=None):
    """{(section, key): the line} of the guide's chapter on mlo.ini."""
    text = text if text is not None else guide_text()
    start = text.index("\u25a0 10.")
    end = text.index("\u25a0 11.")
    out = {}
    section = None
    for line in text[start:end].split("\n"):
        m = re.match(r"^\[(\w+)\]\s*$", line)
        if m:
            section = m.group(1)
            continue
        m = re.match(r"^\s+(\w+)=", line)
        if m and section:
            out[(section, m.group(1))] = line
    return out
