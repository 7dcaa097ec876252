#!/usr/bin/env python3
"""Checks of the setup manual's pages and screenshots.

  check_pages.py html DIR
      Every .html file under DIR must be well-formed HTML5 as written: a
      doctype, <html lang>, <head> with <meta charset> and <title>, only
      known elements, every element closed in order (no implicit closes), no
      end tag on a void element, no duplicate attribute, unique ids, only
      phrasing content inside phrasing elements (p, span, a, headings, ...),
      the list and table content models, no nested links, no raw "&" in
      text, only known character references. Every link (href, src) must be
      local (no scheme, no network) and resolve: the file exists under DIR
      and the fragment names an id in it.

  check_pages.py png FILE WIDTH HEIGHT
      FILE is a PNG of WIDTH x HEIGHT pixels that is not blank: at least 2%
      of its pixels differ from the commonest colour and it has at least 16
      colours.

Exit status 0 when everything holds, 1 with one line per fault otherwise.
"""

import html.entities
import html.parser
import os
import re
import struct
import sys
import urllib.parse
import zlib

BARE_AMPERSAND = re.compile(r"&(?!#[0-9]+;|#[xX][0-9a-fA-F]+;|[A-Za-z][A-Za-z0-9]*;)")
VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}
PHRASING = {
    "a", "abbr", "b", "bdi", "bdo", "br", "cite", "code", "data", "dfn", "em", "i", "img", "kbd", "mark", "q", "s",
    "samp", "small", "span", "strong", "sub", "sup", "time", "u", "var", "wbr",
}
FLOW_ONLY = {
    "address", "article", "aside", "blockquote", "body", "caption", "dd", "details", "div", "dl", "dt", "fieldset",
    "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "head", "header", "hr", "html",
    "li", "link", "main", "meta", "nav", "ol", "p", "pre", "section", "summary", "table", "tbody", "td", "tfoot",
    "th", "thead", "title", "tr", "ul", "style", "colgroup", "col",
}
KNOWN = VOID | PHRASING | FLOW_ONLY
# Elements whose content must be phrasing content.
PHRASING_PARENTS = {"p", "span", "a", "code", "h1", "h2", "h3", "h4", "h5", "h6", "strong", "em", "small", "b", "i",
                    "sub", "sup", "pre", "dt", "title", "q", "abbr", "kbd", "var", "samp", "mark", "u", "s", "cite"}
ALLOWED_CHILDREN = {
    "ul": {"li"}, "ol": {"li"}, "dl": {"dt", "dd", "div"},
    "table": {"caption", "colgroup", "thead", "tbody", "tfoot", "tr"},
    "thead": {"tr"}, "tbody": {"tr"}, "tfoot": {"tr"}, "tr": {"th", "td"},
    "html": {"head", "body"},
    "head": {"meta", "title", "link", "style"},
}
REQUIRED_PARENT = {"li": {"ul", "ol"}, "dt": {"dl", "div"}, "dd": {"dl", "div"}, "tr": {"table", "thead", "tbody",
                   "tfoot"}, "td": {"tr"}, "th": {"tr"}, "head": {"html"}, "body": {"html"}}


class Page(html.parser.HTMLParser):
    def __init__(self, path):
        super().__init__(convert_charrefs=False)
        self.path = path
        self.errors = []
        self.stack = []
        self.ids = set()
        self.links = []  # (line, attribute value)
        self.doctype = False
        self.seen_element = False
        self.has_charset = False
        self.has_title = False
        self.html_lang = None
        self.closed_html = False

    def fault(self, message):
        line, col = self.getpos()
        self.errors.append(f"{self.path}:{line}:{col + 1}: {message}")

    def handle_decl(self, decl):
        if decl.lower() != "doctype html":
            self.fault(f"unexpected declaration <!{decl}>")
        if self.seen_element:
            self.fault("the doctype must come first")
        self.doctype = True

    def open_element(self, tag, attrs, self_closing):
        if not self.seen_element and not self.doctype:
            self.fault("missing <!DOCTYPE html> before the first element")
        self.seen_element = True
        if self.closed_html:
            self.fault(f"<{tag}> after </html>")
        if tag not in KNOWN:
            self.fault(f"unknown element <{tag}>")
        if self_closing and tag not in VOID:
            self.fault(f"self-closing syntax on the non-void element <{tag}>")
        names = [name for name, _ in attrs]
        for name in set(names):
            if names.count(name) > 1:
                self.fault(f"attribute {name} given twice on <{tag}>")
        parent = self.stack[-1][0] if self.stack else None
        if parent is None and tag != "html":
            self.fault(f"<{tag}> outside <html>")
        if parent in PHRASING_PARENTS and tag not in PHRASING:
            self.fault(f"<{tag}> inside <{parent}>, which takes phrasing content only")
        if parent in ALLOWED_CHILDREN and tag not in ALLOWED_CHILDREN[parent]:
            self.fault(f"<{tag}> is not allowed directly inside <{parent}>")
        if tag in REQUIRED_PARENT and parent not in REQUIRED_PARENT[tag]:
            self.fault(f"<{tag}> must stand directly inside {' or '.join(sorted(REQUIRED_PARENT[tag]))}")
        if tag == "a" and any(t == "a" for t, _ in self.stack):
            self.fault("a link inside a link")
        values = dict(attrs)
        if "id" in values:
            if not values["id"]:
                self.fault(f"empty id on <{tag}>")
            elif values["id"] in self.ids:
                self.fault(f"duplicate id \"{values['id']}\"")
            self.ids.add(values["id"])
        for name in ("href", "src"):
            if name in values:
                self.links.append((self.getpos(), values[name]))
        if tag == "meta" and values.get("charset", "").lower() == "utf-8":
            self.has_charset = True
        if tag == "html":
            self.html_lang = values.get("lang")
        if tag == "title":
            self.has_title = True
        if tag not in VOID:
            self.stack.append((tag, self.getpos()))

    def handle_starttag(self, tag, attrs):
        self.open_element(tag, attrs, False)

    def handle_startendtag(self, tag, attrs):
        self.open_element(tag, attrs, True)

    def handle_endtag(self, tag):
        if tag in VOID:
            self.fault(f"end tag </{tag}> of a void element")
            return
        if not self.stack:
            self.fault(f"</{tag}> closes nothing")
            return
        top, (line, col) = self.stack[-1]
        if top != tag:
            self.fault(f"</{tag}> where <{top}> (line {line}) is still open")
            if any(t == tag for t, _ in self.stack):
                while self.stack and self.stack[-1][0] != tag:
                    self.stack.pop()
                self.stack.pop()
            return
        self.stack.pop()
        if tag == "html":
            self.closed_html = True

    def handle_data(self, data):
        if data.strip() and (not self.stack or self.closed_html):
            self.fault("text outside <html>")
        elif data.strip() and self.stack and self.stack[-1][0] in ALLOWED_CHILDREN:
            self.fault(f"text directly inside <{self.stack[-1][0]}>")

    def handle_entityref(self, name):
        if name + ";" not in html.entities.html5:
            self.fault(f"unknown character reference &{name};")

    def handle_charref(self, name):
        try:
            value = int(name[1:], 16) if name[:1] in "xX" else int(name)
        except ValueError:
            self.fault(f"malformed character reference &#{name};")
            return
        if value == 0 or 0xD800 <= value <= 0xDFFF or value > 0x10FFFF:
            self.fault(f"character reference &#{name}; names no character")

    def finish(self):
        self.close()
        for tag, (line, col) in self.stack:
            self.errors.append(f"{self.path}:{line}:{col + 1}: <{tag}> is never closed")
        if not self.doctype:
            self.errors.append(f"{self.path}: no doctype")
        if not self.html_lang:
            self.errors.append(f"{self.path}: <html> has no lang attribute")
        if not self.has_charset:
            self.errors.append(f"{self.path}: no <meta charset=\"utf-8\">")
        if not self.has_title:
            self.errors.append(f"{self.path}: no <title>")


def check_html(root):
    pages = {}
    errors = []
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith(".html"):
                continue
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                raw = f.read()
            try:
                text = raw.decode("utf-8")
            except UnicodeDecodeError as e:
                errors.append(f"{path}: not UTF-8 ({e})")
                continue
            page = Page(os.path.relpath(path, root))
            for number, line in enumerate(text.split("\n"), 1):
                for match in BARE_AMPERSAND.finditer(line):
                    errors.append(f"{page.path}:{number}:{match.start() + 1}: a bare '&' (write &amp;)")
            page.feed(text)
            page.finish()
            errors.extend(page.errors)
            pages[os.path.normpath(path)] = page
    links = 0
    for path, page in pages.items():
        for (line, col), target in page.links:
            links += 1
            where = f"{page.path}:{line}:{col + 1}"
            parts = urllib.parse.urlsplit(target)
            if parts.scheme or parts.netloc or target.startswith("//"):
                errors.append(f"{where}: link to an outside resource: {target}")
                continue
            file = os.path.normpath(os.path.join(os.path.dirname(path), urllib.parse.unquote(parts.path))) \
                if parts.path else path
            if not os.path.abspath(file).startswith(os.path.abspath(root) + os.sep):
                errors.append(f"{where}: link leaves the manual: {target}")
                continue
            if not os.path.isfile(file):
                errors.append(f"{where}: link to a missing file: {target}")
                continue
            if parts.fragment:
                other = pages.get(file)
                if other is None:
                    errors.append(f"{where}: fragment into a file that is not a page: {target}")
                elif urllib.parse.unquote(parts.fragment) not in other.ids:
                    errors.append(f"{where}: no id \"{parts.fragment}\" in {os.path.relpath(file, root)}")
    return pages, links, errors


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    at = 8
    header = None
    idat = b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if header is None:
        raise ValueError("no IHDR chunk")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError(f"unsupported PNG (depth {depth}, colour type {colour}, interlace {interlace})")
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for x in range(stride):
            a = row[x - channels] if x >= channels else 0
            b = previous[x]
            c = previous[x - channels] if x >= channels else 0
            if kind == 1:
                row[x] = (row[x] + a) & 0xFF
            elif kind == 2:
                row[x] = (row[x] + b) & 0xFF
            elif kind == 3:
                row[x] = (row[x] + ((a + b) >> 1)) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[x] = (row[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(row))
        previous = row
    return width, height, channels, rows


def check_png(path, width, height):
    try:
        w, h, channels, rows = read_png(path)
    except (OSError, ValueError, zlib.error) as e:
        return [f"{path}: {e}"]
    errors = []
    if (w, h) != (width, height):
        errors.append(f"{path}: {w}x{h} pixels, expected {width}x{height}")
    counts = {}
    for row in rows:
        for x in range(0, len(row), channels * 2):  # every second pixel is enough
            pixel = row[x:x + 3]
            counts[pixel] = counts.get(pixel, 0) + 1
    total = sum(counts.values())
    common = max(counts.values()) if counts else 0
    other = (total - common) / total if total else 0.0
    print(f"{path}: {w}x{h}, {len(counts)} colours, {other:.1%} of the pixels differ from the background")
    if other < 0.02 or len(counts) < 16:
        errors.append(f"{path}: looks blank ({len(counts)} colours, {other:.1%} non-background pixels)")
    return errors


def main(argv):
    if len(argv) == 3 and argv[1] == "html":
        pages, links, errors = check_html(argv[2])
        if not pages:
            errors.append(f"{argv[2]}: no pages")
        print(f"{len(pages)} pages, {links} links checked")
    elif len(argv) == 5 and argv[1] == "png":
        errors = check_png(argv[2], int(argv[3]), int(argv[4]))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for line in errors[:200]:
        print(line)
    if len(errors) > 200:
        print(f"... and {len(errors) - 200} more")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
