#!/usr/bin/env python3
"""Generates the built-in tone table and the two toned double-pinyin keymaps
(zrlong, hxlong) as texts compiled into the library.

Tone table, from three sources:
- Unihan's kMandarin, kHanyuPinyin, kXHC1983 and kTGHZ2013 (Debian's
  unicode-data), in that field order. Each toned reading becomes a toneless
  reading (ü written v) and a tone 1-4, or 5 without a mark.
- The neutral tones of a toned pinyin dictionary in the Rime dictionary form
  (Debian's rime-data-terra-pinyin: "word<TAB>syl1 syl2 ...", every syllable
  ending in its tone digit, 5 for the neutral tone). Unihan gives few neutral
  tones, and people type them (一个 as yī ge). A character takes tone 5 for a
  reading when a one-character entry gives it, or when at least
  MIN_NEUTRAL_WORDS words do (a reading in one or two words is as often a slip
  of the data as a true neutral tone). The dictionary writes mostly
  traditional characters, so the tone also goes to a character's simplified
  forms (Unihan's kSimplifiedVariant) that have that reading.
- EXTRA_READINGS: readings typed in speech that no source above has.
Only readings of READINGS are kept, at most seven distinct readings per
character (the first seven met), every tone given for a kept reading. One
"reading<TAB>character<TAB>tone" line per (reading, character, tone), sorted
by reading, then code point, then tone.

Keymaps: from READINGS and the two key tables below; one
"code<TAB>syllable<TAB>tone" line per reading and tone that has a key,
sorted by code, syllable, tone.

usage: gen_tone_data.py UNIHAN_READINGS UNIHAN_VARIANTS TONED_DICT OUT.cpp
The Unihan files may be plain text or their .bz2 form."""
import bz2
import sys

# Every toneless reading the layouts and the tone table know, by initial.
READINGS = """
a ai an ang ao e ei en eng er o ou
ba bai ban bang bao bei ben beng bi bian biang biao bie bin bing bo bong bu
ca cai can cang cao ce cei cen ceng ci cong cou cu cuan cui cun cuo
cha chai chan chang chao che chen cheng chi chong chou chu chua chuai chuan chuang chui chun chuo
da dai dan dang dao de dei den deng di dia dian diao die ding diu dong dou du duan dui dun duo
fa fan fang fei fen feng fiao fo fou fu
ga gai gan gang gao ge gei gen geng gong gou gu gua guai guan guang gui gun guo
ha hai han hang hao he hei hen heng hong hou hu hua huai huan huang hui hun huo
ji jia jian jiang jiao jie jin jing jiong jiu ju juan jue jun
ka kai kan kang kao ke kei ken keng kong kou ku kua kuai kuan kuang kui kun kuo
la lai lan lang lao le lei leng li lia lian liang liao lie lin ling liu lo long lou lu luan lun luo lv lve
ma mai man mang mao me mei men meng mi mian miao mie min ming miu mo mou mu
na nai nan nang nao ne nei nen neng ni nian niang niao nie nin ning niu nong nou nu nuan nun nuo nv nve
pa pai pan pang pao pei pen peng pi pian piao pie pin ping po pou pu
qi qia qian qiang qiao qie qin qing qiong qiu qu quan que qun
ran rang rao re ren reng ri rong rou ru rua ruan rui run ruo
sa sai san sang sao se sen seng si song sou su suan sui sun suo
sha shai shan shang shao she shei shen sheng shi shou shu shua shuai shuan shuang shui shun shuo
ta tai tan tang tao te tei teng ti tian tiao tie ting tong tou tu tuan tui tun tuo
wa wai wan wang wei wen weng wo wong wu
xi xia xian xiang xiao xie xin xing xiong xiu xu xuan xue xun
ya yan yang yao ye yi yin ying yo yong you yu yuan yue yun
za zai zan zang zao ze zei zen zeng zi zong zou zu zuan zui zun zuo
zha zhai zhan zhang zhao zhe zhei zhen zheng zhi zhong zhou zhu zhua zhuai zhuan zhuang zhui zhun zhuo
""".split()

FIELDS = ("kMandarin", "kHanyuPinyin", "kXHC1983", "kTGHZ2013")
MAX_READINGS_PER_CHARACTER = 7
MIN_NEUTRAL_WORDS = 5
NEUTRAL_TONE = 5
# (reading, character, tone): the onomatopoeic bong of 嘣.
EXTRA_READINGS = (("bong", "嘣", 1),)

# Tone-marked letters (precomposed) → (plain letter, tone).
MARKED = {}
for plain, forms in (("a", "āáǎà"), ("o", "ōóǒò"), ("e", "ēéěè"), ("i", "īíǐì"),
                     ("u", "ūúǔù"), ("v", "ǖǘǚǜ"), ("n", "\u0144\u0148\u01f9"), ("m", "\u1e3f")):
    tones = (2, 3, 4) if plain == "n" else (2,) if plain == "m" else (1, 2, 3, 4)
    for form, tone in zip(forms, tones):
        MARKED[form] = (plain, tone)
# Combining marks after a plain letter.
COMBINING = {"\u0304": 1, "\u0301": 2, "\u030c": 3, "\u0300": 4}


def toneless(reading):
    """(toneless reading with ü as v, tone 1-5), or None for a reading that
    is not plain lower-case pinyin with at most one tone mark."""
    letters = []
    tone = None
    for ch in reading:
        if ch in MARKED:
            plain, mark = MARKED[ch]
        elif ch in COMBINING and letters:
            plain, mark = "", COMBINING[ch]
        elif ch == "ü":
            plain, mark = "v", None
        elif "a" <= ch <= "z":
            plain, mark = ch, None
        else:
            return None
        if mark is not None:
            if tone is not None:
                return None
            tone = mark
        letters.append(plain)
    if not letters:
        return None
    return "".join(letters), tone or 5


def field_readings(value):
    # kMandarin: "r r"; the others: "location[,location]:r[,r]" items.
    for item in value.split():
        for reading in item.rpartition(":")[2].split(","):
            if reading:
                yield reading


def open_text(path):
    if path.endswith(".bz2"):
        return bz2.open(path, "rt", encoding="utf-8")
    return open(path, encoding="utf-8")


def unihan_fields(path, names):
    """{code point: {field: value}} of the fields named."""
    fields = {}
    with open_text(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            parts = line.rstrip("\n").split("\t")
            if len(parts) < 3 or parts[1] not in names or not parts[0].startswith("U+"):
                continue
            fields.setdefault(int(parts[0][2:], 16), {})[parts[1]] = parts[2]
    return fields


def simplified_forms(variants_path):
    """{code point: [simplified code points other than itself]}."""
    out = {}
    for code_point, values in unihan_fields(variants_path, ("kSimplifiedVariant",)).items():
        forms = [int(item.split("<")[0][2:], 16) for item in values["kSimplifiedVariant"].split()]
        forms = [form for form in forms if form != code_point]
        if forms:
            out[code_point] = forms
    return out


def neutral_readings(dict_path, known):
    """(reading, code point) pairs the dictionary gives the neutral tone."""
    single = set()
    words = {}
    in_body = False
    with open(dict_path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not in_body:
                in_body = line == "..."
                continue
            if not line or line.startswith("#"):
                continue
            parts = line.split("\t")
            if len(parts) < 2:
                continue
            text, syllables = parts[0], parts[1].split(" ")
            if len(syllables) != len(text):
                continue
            for character, syllable in zip(text, syllables):
                reading, tone = syllable[:-1], syllable[-1:]
                if tone != str(NEUTRAL_TONE) or reading not in known:
                    continue
                pair = (reading, ord(character))
                if len(text) == 1:
                    single.add(pair)
                else:
                    words[pair] = words.get(pair, 0) + 1
    return single | {pair for pair, count in words.items() if count >= MIN_NEUTRAL_WORDS}


def tone_table_lines(readings_path, variants_path, dict_path):
    known = set(READINGS)
    kept = {}  # code point → its readings in the order met
    lines = set()

    def add(plain, code_point, tone):
        readings = kept.setdefault(code_point, [])
        if plain not in readings:
            if len(readings) == MAX_READINGS_PER_CHARACTER:
                return
            readings.append(plain)
        lines.add((plain, code_point, tone))

    for code_point, values in unihan_fields(readings_path, FIELDS).items():
        for field in FIELDS:
            for reading in field_readings(values.get(field, "")):
                parsed = toneless(reading)
                if parsed is not None and parsed[0] in known:
                    add(parsed[0], code_point, parsed[1])
    simplified = simplified_forms(variants_path)
    neutral = neutral_readings(dict_path, known)
    for reading, code_point in sorted(neutral):
        add(reading, code_point, NEUTRAL_TONE)
    for reading, code_point in sorted(neutral):
        for form in simplified.get(code_point, ()):
            if reading in kept.get(form, ()):
                add(reading, form, NEUTRAL_TONE)
    for reading, character, tone in EXTRA_READINGS:
        add(reading, ord(character), tone)
    return sorted(lines)


INITIALS = ("zh", "ch", "sh", "b", "p", "m", "f", "d", "t", "n", "l", "g", "k", "h",
            "j", "q", "x", "r", "z", "c", "s", "y", "w")

FIRST_KEYS = {
    "zrlong": dict(zip("b p m f d t n l g k h j q x zh ch sh r z c s y w a e o".split(),
                       "b p m f d t n l g k h j q x v i u r z c s y w a e o".split())),
    "hxlong": dict(zip("b p m f d t n l g k h j q x zh ch sh r z c s y w a e o".split(),
                       "i w p v h o y d l u m e a c k s t f n x z j g q b r".split())),
}

OTHER, NONE, JQXY = "other", "none", "jqxy"
# (final, group) → second keys for tones 1-5 of zrlong and of hxlong; "-"
# where the tone has no key.
SECOND_KEYS = {
    ("a", OTHER): ("lumil", "eavre"), ("a", NONE): ("lumil", "eavre"),
    ("ai", OTHER): ("bduob", "ajrba"), ("ai", NONE): ("bduoj", "ajrba"),
    ("an", OTHER): ("nkojn", "oqnso"), ("an", NONE): ("nkojn", "oqnso"),
    ("ang", OTHER): ("uwpdu", "yzpuy"), ("ang", NONE): ("uwpd-", "yzpuy"),
    ("ao", OTHER): ("qixvq", "urtwu"), ("ao", NONE): ("qixvp", "urtwu"),
    ("e", OTHER): ("relir", "kdrrk"), ("e", NONE): ("relir", "kdrrk"),
    ("ei", OTHER): ("irjfi", "xhgdx"), ("ei", NONE): ("irjfj", "xhgdx"),
    ("en", OTHER): ("esooe", "qygwq"), ("en", NONE): ("esoon", "qygwq"),
    ("eng", OTHER): ("cfyfc", "homwh"), ("eng", NONE): ("cfyf-", "homwh"),
    ("er", NONE): ("qkuhq", "ajpoa"),
    ("i", OTHER): ("jbgtj", "gnflg"),
    ("ia", OTHER): ("dcnxd", "odayo"),
    ("ian", OTHER): ("rvpar", "xbqux"),
    ("iang", OTHER): ("yiuey", "mqnwm"),
    ("iao", OTHER): ("mullm", "dozpd"),
    ("ie", OTHER): ("kscqk", "hkwph"),
    ("in", OTHER): ("hcxvh", "vsyrv"),
    ("ing", OTHER): ("enwwe", "jkqaj"),
    ("iong", OTHER): ("pkehp", "svv-s"),
    ("iu", OTHER): ("zmzoz", "oyzeo"),
    ("o", OTHER): ("peigp", "tqjft"), ("o", NONE): ("peigp", "tqjft"),
    ("ong", OTHER): ("kjnyw", "vaqzv"),
    ("ou", OTHER): ("xazrx", "xtdkx"), ("ou", NONE): ("xazra", "xtdkx"),
    ("u", OTHER): ("almha", "jmcij"), ("u", JQXY): ("hmsf-", "ebshe"),
    ("ua", OTHER): ("stggs", "zqffz"),
    ("uai", OTHER): ("gspfg", "hvjoh"),
    ("uan", OTHER): ("doscd", "fibcf"), ("uan", JQXY): ("doscd", "fibcf"),
    ("uang", OTHER): ("wbuew", "ageba"),
    ("ue", JQXY): ("uiodu", "yiboy"),
    ("ui", OTHER): ("twvft", "lbzel"),
    ("un", OTHER): ("gforg", "shmxs"), ("un", JQXY): ("gforg", "shmxs"),
    ("uo", OTHER): ("sllps", "sspxs"),
    ("v", OTHER): ("hmsf-", "ebshe"),
    ("ve", OTHER): ("-i-du", "yiboy"),
}
LAYOUTS = ("zrlong", "hxlong")


def split_reading(reading):
    for initial in INITIALS:
        if reading.startswith(initial):
            return initial, reading[len(initial):]
    return None, reading


def keymap_lines(layout):
    column = LAYOUTS.index(layout)
    lines = []
    for reading in READINGS:
        initial, final = split_reading(reading)
        if initial is None:
            first, group = FIRST_KEYS[layout][reading[0]], NONE
        else:
            first = FIRST_KEYS[layout][initial]
            group = JQXY if initial in "jqxy" and final.startswith("u") else OTHER
        keys = SECOND_KEYS.get((final, group))
        if keys is None:
            sys.exit(f"no second key for {reading} ({final}, {group})")
        for tone, second in enumerate(keys[column], start=1):
            if second != "-":
                lines.append((first + second, reading, tone))
    return sorted(lines)


def c_literal(data):
    out = []
    for b in data:
        if b == 0x09:
            out.append("\\t")
        elif b == 0x0A:
            out.append("\\n")
        elif 0x20 <= b < 0x7F and b not in (0x22, 0x5C, 0x3F):
            out.append(chr(b))
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def definition(name, text):
    data = text.encode("utf-8")
    lines = [f"constexpr char k{name}[] ="]
    step = 2048
    for i in range(0, len(data), step):
        lines.append("    " + c_literal(data[i:i + step]))
    lines.append("    ;")
    return lines


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    readings_path, variants_path, dict_path, output = sys.argv[1:]
    table = tone_table_lines(readings_path, variants_path, dict_path)
    if not table:
        sys.exit("no readings in " + readings_path)
    missing = set(READINGS) - {reading for reading, _, _ in table}
    if missing:
        sys.exit("readings without a character: " + " ".join(sorted(missing)))
    tone_text = ("# 读音\t字\t声调（1-4，5=轻声）\n"
                 "# 由 Unihan 的 kMandarin、kHanyuPinyin、kXHC1983、kTGHZ2013 与带调拼音词典的轻声生成\n")
    tone_text += "".join(f"{reading}\t{chr(cp)}\t{tone}\n" for reading, cp, tone in table)
    keymap_texts = {}
    for layout in LAYOUTS:
        text = f"# {layout} 带调双拼键位：键码<TAB>音节<TAB>声调（1-4，5=轻声）\n# 由读音表与两张键位表生成\n"
        text += "".join(f"{code}\t{syllable}\t{tone}\n" for code, syllable, tone in keymap_lines(layout))
        keymap_texts[layout] = text
    lines = [
        "// Generated by tools/gen_tone_data.py; do not edit.",
        "#include <string_view>",
        "namespace vl_pinyin_learning::detail {",
        "namespace {",
        *definition("ToneTable", tone_text),
        *definition("Zrlong", keymap_texts["zrlong"]),
        *definition("Hxlong", keymap_texts["hxlong"]),
        "}  // namespace",
        "std::string_view tone_table_text() { return {kToneTable, sizeof kToneTable - 1}; }",
        "std::string_view zrlong_keymap_text() { return {kZrlong, sizeof kZrlong - 1}; }",
        "std::string_view hxlong_keymap_text() { return {kHxlong, sizeof kHxlong - 1}; }",
        "}  // namespace vl_pinyin_learning::detail",
        "",
    ]
    with open(output, "w", encoding="ascii") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
