#!/usr/bin/env python3
"""Checks the string catalogue in driver/strings/packages.

Parses the 15 .uni files and catalogue.tsv on its own (independently of the
string compiler) and reports every problem it finds:
  - syntax: directives, literals, escapes, continuation lines;
  - en-US defines every id 0x1..0x3F6 exactly once, in id order;
  - each language carries exactly its id set (519 / 518 / 504 / 491 ids);
  - every #string of a language is an id that the language carries;
  - names are C identifiers, unique per file, and the same for an id in
    every file;
  - string 1 is the language's own name; the "Select Language" labels
    0x232-0x240 equal the English ones wherever a language holds them;
  - catalogue.tsv has one line per id that agrees with en-US.uni.
Exit status 0 when everything holds, 1 otherwise.
Usage: check_string_packages.py [packages-folder]
"""
import os
import re
import sys

LAST = 0x3F6


def parse_ranges(text):
    ids = set()
    for part in text.replace(',', ' ').split():
        if '-' in part:
            lo, hi = part.split('-')
            ids.update(range(int(lo, 16), int(hi, 16) + 1))
        else:
            ids.add(int(part, 16))
    return ids


SET_519 = parse_ranges(
    "0x1 0xD 0x17-0x19 0x1F-0x28 0x2E-0x32 0x34-0x38 0x45 0x4C-0x4D 0x52-0x55 "
    "0x77-0x78 0x7B-0x86 0xB6-0xBC 0xD7-0xF1 0x111-0x119 0x1FC-0x22C 0x22E-0x263 "
    "0x267-0x270 0x274-0x275 0x279 0x27B-0x27D 0x27F 0x281-0x284 0x286-0x28A 0x295 "
    "0x297 0x299-0x29B 0x29F-0x2A1 0x2A3-0x2A4 0x2A6 0x2AC 0x2AE-0x2E8 0x2ED-0x36A "
    "0x36E 0x37A-0x38F 0x39D-0x3B8 0x3BB 0x3BE-0x3D2 0x3D5-0x3E0 0x3E4-0x3F6")
SET_RU = parse_ranges("0x1 0x1FC-0x23F 0x241-0x36A 0x37A-0x3D3 0x3D5-0x3F6")
LANGUAGE_NAMES = set(range(0x232, 0x241))

# code -> (own name, carried ids, expected count, state)
LANGUAGES = {
    'en-US': ('English', set(range(1, LAST + 1)), 1014, 'translated'),
    'da-DA': ('Dansk', SET_519 - {0x262}, 518, 'untranslated'),
    'de-DE': ('Deutsch', SET_519, 519, 'untranslated'),
    'es-ES': ('Español', SET_519, 519, 'untranslated'),
    'fi-FI': ('Suomi', SET_519, 519, 'untranslated'),
    'fr-FR': ('Français', SET_519 - {0x231}, 518, 'untranslated'),
    'it-IT': ('Italiano', SET_519, 519, 'untranslated'),
    'ja-JA': ('にほんご', SET_519 - LANGUAGE_NAMES, 504, 'untranslated'),
    'nl-BE': ('Nederlands', SET_519, 519, 'untranslated'),
    'no-NO': ('Norsk', SET_519, 519, 'untranslated'),
    'pt-PT': ('Português', SET_519, 519, 'untranslated'),
    'sv-SV': ('Svenska', SET_519, 519, 'untranslated'),
    'zh-CN': ('简体中文', SET_519, 519, 'untranslated'),
    'zh-TW': ('繁体中文', SET_519, 519, 'untranslated'),
    'ru-RU': ('Русский', SET_RU, 491, 'untranslated'),
}

ESCAPES = {'\\': '\\', '"': '"', 'n': '\n', 'r': '\r', 't': '\t'}
NAME_RE = re.compile(r'[A-Za-z_][A-Za-z0-9_]*$')


class Problems:
    def __init__(self):
        self.items = []

    def add(self, where, message):
        self.items.append(f'{where}: {message}')


def read_literal(line, pos, where, problems):
    """Reads a "..." literal starting at line[pos] == '"'.
    Returns (text, position after the closing quote) or (None, pos)."""
    out = []
    i = pos + 1
    while i < len(line):
        ch = line[i]
        if ch == '"':
            return ''.join(out), i + 1
        if ch == '\\':
            if i + 1 >= len(line):
                problems.add(where, 'backslash at the end of a literal')
                return None, pos
            nxt = line[i + 1]
            if nxt in ESCAPES:
                out.append(ESCAPES[nxt])
                i += 2
                continue
            if nxt == 'u':
                digits = line[i + 2:i + 6]
                if len(digits) == 4 and all(c in '0123456789abcdefABCDEF' for c in digits):
                    out.append(chr(int(digits, 16)))
                    i += 6
                    continue
                problems.add(where, f'bad \\u escape "{line[i:i + 6]}"')
                return None, pos
            problems.add(where, f'unknown escape "\\{nxt}"')
            return None, pos
        out.append(ch)
        i += 1
    problems.add(where, 'literal without closing quote')
    return None, pos


def rest_is_comment(line, pos):
    tail = line[pos:].strip()
    return tail == '' or tail.startswith('//')


def strip_comment(text):
    cut = text.find('//')
    return (text if cut < 0 else text[:cut]).strip()


def parse_uni(path, problems):
    """Returns dict with language, state, carries (set or None), last, strings
    (list of (id, name, text, line number))."""
    result = {'language': None, 'state': None, 'carries': None, 'last': None, 'strings': []}
    base = os.path.basename(path)
    with open(path, encoding='utf-8') as handle:
        lines = handle.read().split('\n')
    current = None  # index into strings of the string that may be continued
    for number, raw in enumerate(lines, 1):
        where = f'{base}:{number}'
        line = raw.rstrip('\r')
        stripped = line.strip()
        if stripped == '' or stripped.startswith('//'):
            current = None if stripped == '' else current
            continue
        if stripped.startswith('"'):
            if current is None:
                problems.add(where, 'continuation literal without a #string before it')
                continue
            text, end = read_literal(line, line.index('"'), where, problems)
            if text is None:
                continue
            if not rest_is_comment(line, end):
                problems.add(where, 'text after the literal')
            sid, name, old, first = result['strings'][current]
            result['strings'][current] = (sid, name, old + text, first)
            continue
        current = None
        if not stripped.startswith('#'):
            problems.add(where, f'unexpected line "{stripped[:40]}"')
            continue
        directive, _, rest = stripped.partition(' ')
        if directive == '#string':
            match = re.match(r'\s*(\S+)\s+(0x[0-9A-Fa-f]+)\s+(?=")', rest)
            if not match:
                problems.add(where, 'expected: #string NAME 0xID "text"')
                continue
            name, sid = match.group(1), int(match.group(2), 16)
            start = line.index('#string') + len('#string') + 1 + match.end()
            text, end = read_literal(line, start, where, problems)
            if text is None:
                continue
            if not rest_is_comment(line, end):
                problems.add(where, 'text after the literal')
            if not NAME_RE.match(name):
                problems.add(where, f'name "{name}" is not a C identifier')
            result['strings'].append((sid, name, text, number))
            current = len(result['strings']) - 1
        elif directive == '#language':
            if result['language'] is not None:
                problems.add(where, 'second #language')
            result['language'] = strip_comment(rest)
        elif directive == '#state':
            value = strip_comment(rest)
            if value not in ('translated', 'untranslated'):
                problems.add(where, f'bad #state "{value}"')
            result['state'] = value
        elif directive == '#carries':
            try:
                ids = parse_ranges(strip_comment(rest))
            except ValueError:
                problems.add(where, f'bad #carries list "{rest}"')
                continue
            if result['carries'] is None:
                result['carries'] = set()
            overlap = result['carries'] & ids
            if overlap:
                problems.add(where, f'ids carried twice: {sorted(hex(i) for i in overlap)[:5]}')
            result['carries'] |= ids
        elif directive == '#keep':
            try:
                result['keep'] = result.get('keep', set()) | parse_ranges(strip_comment(rest))
            except ValueError:
                problems.add(where, f'bad #keep list "{rest}"')
        elif directive == '#last':
            try:
                result['last'] = int(strip_comment(rest), 16)
            except ValueError:
                problems.add(where, f'bad #last "{rest}"')
        else:
            problems.add(where, f'unknown directive "{directive}"')
    return result


def read_catalogue(path, problems):
    rows = {}
    base = os.path.basename(path)
    with open(path, encoding='utf-8') as handle:
        lines = handle.read().split('\n')
    if not lines or lines[0] != 'id\tname\tsource\tuse\ttext':
        problems.add(base + ':1', 'missing header "id name source use text"')
    for number, line in enumerate(lines[1:], 2):
        if line == '':
            continue
        cells = line.split('\t')
        where = f'{base}:{number}'
        if len(cells) != 5:
            problems.add(where, f'{len(cells)} columns instead of 5')
            continue
        sid = int(cells[0], 16)
        if sid in rows:
            problems.add(where, f'id {cells[0]} listed twice')
        if cells[2] not in ('given', 'chosen'):
            problems.add(where, f'source "{cells[2]}" is neither given nor chosen')
        text, end = read_literal('"' + cells[4].replace('"', '\\"') + '"', 0, where, problems)
        rows[sid] = (cells[1], cells[2], cells[3], text)
    return rows


def check(folder):
    problems = Problems()
    parsed = {}
    for code in LANGUAGES:
        path = os.path.join(folder, code + '.uni')
        if not os.path.exists(path):
            problems.add(code + '.uni', 'file missing')
            continue
        parsed[code] = parse_uni(path, problems)
    extra = sorted(f for f in os.listdir(folder)
                   if f.endswith('.uni') and f[:-4] not in LANGUAGES)
    for name in extra:
        problems.add(name, 'file of an unknown language')

    english = {}
    for code, data in parsed.items():
        where = code + '.uni'
        own, expected, count, state = LANGUAGES[code]
        if data['language'] != code:
            problems.add(where, f'#language is "{data["language"]}", expected "{code}"')
        # Whether a package is translated is the translation check's matter
        # (check_translations.py); English is always the complete base.
        if code == 'en-US' and data['state'] != state:
            problems.add(where, f'#state is "{data["state"]}", expected "{state}"')
        if data['last'] != LAST:
            problems.add(where, f'#last is {data["last"]}, expected 0x3F6')
        carries = data['carries'] if data['carries'] is not None else set(range(1, LAST + 1))
        if len(carries) != count:
            problems.add(where, f'carries {len(carries)} ids, expected {count}')
        if carries != expected:
            problems.add(where, 'carried ids differ: missing %s, extra %s' % (
                sorted(hex(i) for i in expected - carries)[:8],
                sorted(hex(i) for i in carries - expected)[:8]))
        seen_ids, seen_names = {}, {}
        for sid, name, text, number in data['strings']:
            at = f'{where}:{number}'
            if sid in seen_ids:
                problems.add(at, f'id 0x{sid:X} defined twice (first at line {seen_ids[sid]})')
            seen_ids[sid] = number
            if name in seen_names:
                problems.add(at, f'name {name} used twice (first at line {seen_names[name]})')
            seen_names[name] = number
            if not 1 <= sid <= LAST:
                problems.add(at, f'id 0x{sid:X} outside 0x1..0x3F6')
            elif sid not in carries:
                problems.add(at, f'id 0x{sid:X} is not carried by {code}')
        if code == 'en-US':
            ids = [s[0] for s in data['strings']]
            if ids != list(range(1, LAST + 1)):
                problems.add(where, 'does not define exactly the ids 0x1..0x3F6 in id order')
            english = {s[0]: (s[1], s[2]) for s in data['strings']}
        texts = {s[0]: s[2] for s in data['strings']}
        if texts.get(1) != own:
            problems.add(where, f'string 1 is "{texts.get(1)}", expected "{own}"')
        if code != 'en-US':
            wanted = LANGUAGE_NAMES & carries
            missing = sorted(hex(i) for i in wanted - set(texts))
            if missing:
                problems.add(where, f'language names missing: {missing}')

    if english:
        for code, data in parsed.items():
            for sid, name, text, number in data['strings']:
                if sid in english and english[sid][0] != name:
                    problems.add(f'{code}.uni:{number}',
                                 f'id 0x{sid:X} is named {name}, en-US names it {english[sid][0]}')
                if code != 'en-US' and sid in LANGUAGE_NAMES and sid in english \
                        and english[sid][1] != text:
                    problems.add(f'{code}.uni:{number}',
                                 f'language name 0x{sid:X} differs from the English text')
        empty = english.get(0x20E)
        if empty is None or empty[1] != '':
            problems.add('en-US.uni', 'string 0x20E must be the empty string')
        for sid, (name, text) in english.items():
            if name.startswith('STR_UNUSED_'):
                if name != f'STR_UNUSED_0x{sid:03X}':
                    problems.add('en-US.uni', f'{name} does not match its id 0x{sid:X}')
                if text != '':
                    problems.add('en-US.uni', f'unused id 0x{sid:X} holds a text')

        catalogue = os.path.join(folder, 'catalogue.tsv')
        if not os.path.exists(catalogue):
            problems.add('catalogue.tsv', 'file missing')
        else:
            rows = read_catalogue(catalogue, problems)
            if sorted(rows) != list(range(1, LAST + 1)):
                problems.add('catalogue.tsv', 'does not list exactly the ids 0x1..0x3F6')
            for sid, (name, source, use, text) in rows.items():
                if sid not in english:
                    continue
                if english[sid][0] != name:
                    problems.add('catalogue.tsv', f'id 0x{sid:X}: name {name}, en-US has {english[sid][0]}')
                if english[sid][1] != text:
                    problems.add('catalogue.tsv', f'id 0x{sid:X}: text differs from en-US')
                if (use == 'unused') != name.startswith('STR_UNUSED_'):
                    problems.add('catalogue.tsv', f'id 0x{sid:X}: use and name disagree about being unused')
    return problems.items


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        here, '..', 'driver', 'strings', 'packages')
    items = check(folder)
    for item in items:
        print(item)
    if items:
        print(f'{len(items)} problem(s) found')
        return 1
    print('string packages: 15 files and catalogue.tsv consistent')
    return 0


if __name__ == '__main__':
    sys.exit(main())
