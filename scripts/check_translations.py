#!/usr/bin/env python3
"""Checks the translations of the string catalogue in driver/strings/packages.

For each of the fourteen languages besides en-US it reports:
  - untranslated: carried ids whose English text needs a translation (it has
    letters and en-US does not #keep it) and that the language's file does
    not write. The compiler fills them with English; a package may say
    "#state translated" only when none is left, and must say it then;
  - format fields ("%s", "%d", "%02d", ...) that differ from the English
    ones in number, kind or order (the formatter cannot reorder them);
  - one English text used in the same role (prompt, option, help, ...)
    translated two different ways;
  - a glossary term translated otherwise than the language's glossary says
    (glossary/<code>.tsv: english<TAB>translation<TAB>note);
  - kept texts (en-US's #keep, except string 1) that differ from English;
  - prompts and option labels translated far longer than the English text:
    more than twice as long and wider than the menu column allows (52
    columns for a prompt, which wraps once, 24 for an option label; East
    Asian wide characters count two).
Untranslated ids of a package marked untranslated are reported, not counted
as problems. With --view, the translation view that the string compiler
writes (SetupStrings.translations.tsv in the build tree) must agree, id by
id and language by language, with what this script reads from the sources:
  T  a translation of its own     U  needs one, still English
  K  kept as it stands (#keep)    =  needs none (no letters)
  -  skipped: a read falls back to English
Exit status 0 when no problem is found, 1 otherwise.
Usage: check_translations.py [--list] [--view FILE] [packages-folder]
  --list       also print every untranslated id with its English text
  --view FILE  check the compiler's translation view FILE
"""
import os
import re
import sys
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_string_packages as catalogue  # noqa: E402

FORMAT_RE = re.compile(r'%-?0?\d*L?[sadugxXcp]')
ROLES = ('option', 'prompt', 'help', 'subtitle', 'title', 'note', 'dialog', 'value', 'text')
PROMPT_ROLES = ('prompt', 'subtitle', 'title', 'text')
PROMPT_COLUMNS = 52
OPTION_COLUMNS = 24


def needs_translation(english, keep, sid):
    """The compiler's rule: English writes the text with letters and does not keep it."""
    if sid in keep or sid not in english:
        return False
    return re.search(r'[A-Za-z]', english[sid][1]) is not None


def role_of(use):
    """The role an id plays in the menus, read from catalogue.tsv's use column."""
    words = re.findall(r'[a-z]+', use.split(';')[0].lower())
    for role in ROLES:
        if role in words:
            return role
    return 'other'


def width(text):
    return sum(2 if unicodedata.east_asian_width(c) in 'WF' else 1 for c in text)


def read_glossary(path, problems):
    terms = {}
    if not os.path.exists(path):
        return None
    base = os.path.relpath(path)
    with open(path, encoding='utf-8') as handle:
        lines = handle.read().split('\n')
    if not lines or not lines[0].startswith('english\ttranslation'):
        problems.add(base + ':1', 'missing header "english<TAB>translation<TAB>note"')
    for number, line in enumerate(lines[1:], 2):
        if line.strip() == '' or line.startswith('#'):
            continue
        cells = line.split('\t')
        if len(cells) < 2 or not cells[0] or not cells[1]:
            problems.add(f'{base}:{number}', 'expected english<TAB>translation[<TAB>note]')
            continue
        if cells[0] in terms and terms[cells[0]] != cells[1]:
            problems.add(f'{base}:{number}', f'"{cells[0]}" is given two translations')
        terms[cells[0]] = cells[1]
    return terms


def check(folder, listing):
    problems = catalogue.Problems()
    parsed = {}
    for code in catalogue.LANGUAGES:
        path = os.path.join(folder, code + '.uni')
        if os.path.exists(path):
            parsed[code] = catalogue.parse_uni(path, problems)
    if 'en-US' not in parsed:
        problems.add('en-US.uni', 'file missing')
        return problems.items, []
    english_data = parsed['en-US']
    english = {s[0]: (s[1], s[2]) for s in english_data['strings']}
    keep = english_data.get('keep', set())
    rows = catalogue.read_catalogue(os.path.join(folder, 'catalogue.tsv'), problems)
    roles = {sid: role_of(row[2]) for sid, row in rows.items()}

    summary = []
    for code, data in parsed.items():
        if code == 'en-US':
            continue
        where = code + '.uni'
        carries = data['carries'] if data['carries'] is not None else set(english)
        own = {s[0]: (s[2], s[3]) for s in data['strings']}
        wanted = sorted(sid for sid in carries if needs_translation(english, keep, sid))
        untranslated = [sid for sid in wanted if sid not in own]
        done = len(wanted) - len(untranslated)
        counts = {'format': 0, 'inconsistent': 0, 'glossary': 0, 'kept': 0, 'long': 0}

        if data['state'] == 'translated' and untranslated:
            problems.add(where, f'#state translated, but {len(untranslated)} text(s) are still English: '
                         + ', '.join(f'0x{s:X}' for s in untranslated[:10]))
        if data['state'] == 'untranslated' and not untranslated:
            problems.add(where, 'every text that needs a translation has one: mark it #state translated')
        if listing:
            for sid in untranslated:
                print(f'{where}: untranslated 0x{sid:X} {english[sid][0]} "{english[sid][1]}"')

        glossary_path = os.path.join(folder, 'glossary', code + '.tsv')
        glossary = read_glossary(glossary_path, problems)
        if glossary is None and done:
            problems.add(where, f'translations without a glossary (glossary/{code}.tsv)')
            glossary = {}

        seen = {}  # (English text, role) -> (translation, id)
        for sid, (text, number) in sorted(own.items()):
            at = f'{where}:{number}'
            if sid not in english or sid == 1:
                continue
            source = english[sid][1]
            if sid in keep:
                if text != source:
                    counts['kept'] += 1
                    problems.add(at, f'0x{sid:X} is kept as English has it: "{source}"')
                continue
            if FORMAT_RE.findall(text) != FORMAT_RE.findall(source):
                counts['format'] += 1
                problems.add(at, f'0x{sid:X}: format fields {FORMAT_RE.findall(text)} differ from '
                             f'English {FORMAT_RE.findall(source)}')
            role = roles.get(sid, 'other')
            key = (source, role)
            if key in seen and seen[key][0] != text:
                counts['inconsistent'] += 1
                problems.add(at, f'0x{sid:X}: "{source}" ({role}) is "{text}" here but "{seen[key][0]}" '
                             f'at 0x{seen[key][1]:X}')
            seen.setdefault(key, (text, sid))
            if glossary and source in glossary and text != glossary[source]:
                counts['glossary'] += 1
                problems.add(at, f'0x{sid:X}: "{source}" is "{glossary[source]}" in the glossary, not "{text}"')
            limit = OPTION_COLUMNS if role == 'option' else PROMPT_COLUMNS if role in PROMPT_ROLES else None
            if limit is not None and width(text) > 2 * width(source) and width(text) > limit:
                counts['long'] += 1
                problems.add(at, f'0x{sid:X}: {width(text)} columns for the {width(source)} of "{source}": '
                             f'shorten it')
        summary.append(f'{code}: {len(wanted)} texts need a translation, {done} translated, '
                       f'{len(untranslated)} untranslated; '
                       + ', '.join(f'{n} {k}' for k, n in counts.items()))
    return problems.items, summary


def expected_view(folder, problems):
    """The translation view as the sources give it: (header, rows)."""
    parsed = {}
    for code in catalogue.LANGUAGES:
        path = os.path.join(folder, code + '.uni')
        if os.path.exists(path):
            parsed[code] = catalogue.parse_uni(path, problems)
    if 'en-US' not in parsed:
        problems.add('en-US.uni', 'file missing')
        return None, []
    english = {s[0]: (s[1], s[2]) for s in parsed['en-US']['strings']}
    keep = parsed['en-US'].get('keep', set())
    codes = [code for code in catalogue.LANGUAGES if code != 'en-US' and code in parsed]
    header = '\t'.join(['id', 'name', 'translated'] + codes)
    rows = []
    for sid in range(1, catalogue.LAST + 1):
        marks = []
        for code in codes:
            data = parsed[code]
            carries = data['carries'] if data['carries'] is not None else set(range(1, catalogue.LAST + 1))
            own = {s[0] for s in data['strings']}
            if sid not in carries:
                marks.append('-')
            elif sid in keep:
                marks.append('K')
            elif not needs_translation(english, keep, sid):
                marks.append('=')
            else:
                marks.append('T' if sid in own else 'U')
        name = english[sid][0] if sid in english else ''
        rows.append('\t'.join([f'0x{sid:04X}', name, str(marks.count('T'))] + marks))
    return header, rows


def check_view(folder, path):
    problems = catalogue.Problems()
    header, rows = expected_view(folder, problems)
    base = os.path.basename(path)
    if not os.path.exists(path):
        problems.add(base, 'file missing (build the target setup_packages)')
        return problems.items
    with open(path, encoding='utf-8') as handle:
        lines = handle.read().split('\n')
    if lines and lines[-1] == '':
        lines.pop()
    if header is None:
        return problems.items
    if not lines or lines[0] != header:
        problems.add(base + ':1', f'header "{lines[0] if lines else ""}", expected "{header}"')
    if len(lines) - 1 != len(rows):
        problems.add(base, f'{len(lines) - 1} id lines, expected {len(rows)}')
    for number, (got, wanted) in enumerate(zip(lines[1:], rows), 2):
        if got != wanted:
            problems.add(f'{base}:{number}', f'"{got}", the sources give "{wanted}"')
    return problems.items


def main():
    args = sys.argv[1:]
    listing = '--list' in args
    args = [a for a in args if a != '--list']
    view = None
    if '--view' in args:
        at = args.index('--view')
        if at + 1 >= len(args):
            print('usage: check_translations.py [--list] [--view FILE] [packages-folder]')
            return 2
        view = args[at + 1]
        del args[at:at + 2]
    here = os.path.dirname(os.path.abspath(__file__))
    folder = args[0] if args else os.path.join(here, '..', 'driver', 'strings', 'packages')
    if view is not None:
        items = check_view(folder, view)
        for item in items[:40]:
            print(item)
        if items:
            print(f'{len(items)} difference(s) between the translation view and the sources')
            return 1
        print(f'translation view {view}: agrees with the sources')
        return 0
    items, summary = check(folder, listing)
    for line in summary:
        print(line)
    for item in items:
        print(item)
    if items:
        print(f'{len(items)} translation problem(s) found')
        return 1
    print('translations: 14 languages consistent')
    return 0


if __name__ == '__main__':
    sys.exit(main())
