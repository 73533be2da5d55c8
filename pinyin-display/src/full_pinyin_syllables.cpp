/*
 * Answers whether a text is a pinyin syllable or the beginning of one, by hash lookup. One literal
 * holds the words; the first query of any kind splits it at the spaces into two sets, one of whole
 * syllables and one of their beginnings, and later queries share them unchanged. The formatter
 * cuts typed text with the first set and accepts an unfinished last piece with the second.
 */
#include "velto/pinyin_display/full_pinyin_syllables.hpp"

#include <string>
#include <unordered_set>

namespace vl_pinyin_display::full_pinyin_syllables {

namespace {

// Space-separated, sorted.
constexpr std::string_view kSyllables =
    "a ai an ang ao ba bai ban bang bao bei ben beng bi bian biang biao bie bin bing bo bu ca cai can "
    "cang cao ce cei cen ceng cha chai chan chang chao che chen cheng chi chong chou chu chua chuai "
    "chuan chuang chui chun chuo ci cong cou cu cuan cui cun cuo da dai dan dang dao de dei den deng "
    "di dia dian diao die ding diu dong dou du duan dui dun duo e ei en eng er fa fan fang fei fen "
    "feng fo fou fu ga gai gan gang gao ge gei gen geng gong gou gu gua guai guan guang gui gun guo "
    "ha hai han hang hao he hei hen heng hong hou hu hua huai huan huang hui hun huo ji jia jian "
    "jiang jiao jie jin jing jiong jiu ju juan jue jun ka kai kan kang kao ke kei ken keng kong kou "
    "ku kua kuai kuan kuang kui kun kuo la lai lan lang lao le lei leng li lia lian liang liao lie "
    "lin ling liu lo long lou lu luan lun luo lv lve ma mai man mang mao me mei men meng mi mian miao "
    "mie min ming miu mo mou mu na nai nan nang nao ne nei nen neng ni nian niang niao nie nin ning "
    "niu nong nou nu nuan nuo nv nve o ou pa pai pan pang pao pei pen peng pi pian piao pie pin ping "
    "po pou pu qi qia qian qiang qiao qie qin qing qiong qiu qu quan que qun ran rang rao re ren reng "
    "ri rong rou ru rua ruan rui run ruo sa sai san sang sao se sen seng sha shai shan shang shao she "
    "shei shen sheng shi shou shu shua shuai shuan shuang shui shun shuo si song sou su suan sui sun "
    "suo ta tai tan tang tao te tei teng ti tian tiao tie ting tong tou tu tuan tui tun tuo wa wai "
    "wan wang wei wen weng wo wu xi xia xian xiang xiao xie xin xing xiong xiu xu xuan xue xun ya yan "
    "yang yao ye yi yin ying yo yong you yu yuan yue yun za zai zan zang zao ze zei zen zeng zha zhai "
    "zhan zhang zhao zhe zhen zheng zhi zhong zhou zhu zhua zhuai zhuan zhuang zhui zhun zhuo zi zong "
    "zou zu zuan zui zun zuo";

// The views point into kSyllables, which has static storage, so they stay valid for as long as the
// sets do.
struct Sets {
  std::unordered_set<std::string_view> syllables;
  std::unordered_set<std::string_view> prefixes;
};

// The language runs the initialiser of a local static once, even when threads arrive together, so
// callers need no lock.
const Sets& sets() {
  static const Sets built = [] {
    Sets s;
    std::size_t pos = 0;
    while (pos < kSyllables.size()) {
      std::size_t end = kSyllables.find(' ', pos);
      // The last word has no space after it; without this its length would be computed from npos.
      if (end == std::string_view::npos) end = kSyllables.size();
      const std::string_view syllable = kSyllables.substr(pos, end - pos);
      s.syllables.insert(syllable);
      // Starts at one letter, so the empty text is not a prefix, and runs to the full length, so a
      // syllable is a prefix of itself: "ni" adds "n" and "ni".
      for (std::size_t n = 1; n <= syllable.size(); ++n) s.prefixes.insert(syllable.substr(0, n));
      pos = end + 1;
    }
    return s;
  }();
  return built;
}

}  // namespace

bool contains(std::string_view syllable) { return sets().syllables.contains(syllable); }
bool has_prefix(std::string_view text) { return sets().prefixes.contains(text); }
std::size_t size() { return sets().syllables.size(); }

}  // namespace vl_pinyin_display::full_pinyin_syllables
