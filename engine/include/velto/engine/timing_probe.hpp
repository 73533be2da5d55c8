#pragma once
// The engine's timing probe: expensive steps run inside a labelled phase and
// some steps count events under a label. The probe is per thread and off;
// nothing in the system switches it on or reads it. Off, a use costs one test
// of the thread's flag: no clock read, no lookup, no allocation.
//
// Labels must be texts with static storage (string literals); entries are
// keyed by the label's text, so the same text from different places shares
// one entry.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vl_engine::probe {

// The per-thread switch, false in every new thread.
inline constinit thread_local bool ENABLED = false;

struct Entry {
  std::string_view label;
  std::uint64_t count = 0;
  std::chrono::nanoseconds total{0};
};

// The calling thread's entries, in the order their labels were first
// recorded.
const std::vector<Entry>& entries() noexcept;

// Records one run of `elapsed` under `label` (count + 1, total + elapsed).
void record_duration(std::string_view label, std::chrono::nanoseconds elapsed);

// Adds `amount` to the label's count; the total stays. Does nothing while the
// probe is off (callers usually test ENABLED first to skip counting work).
void add(std::string_view label, std::uint64_t amount);

// Runs `action` exactly once and returns its result. With the probe on, the
// time it took is recorded under `label`; an action that throws records
// nothing.
template <typename Action>
decltype(auto) measure(std::string_view label, Action&& action) {
  if (!ENABLED) return std::invoke(std::forward<Action>(action));
  const auto start = std::chrono::steady_clock::now();
  using Result = std::invoke_result_t<Action>;
  if constexpr (std::is_void_v<Result>) {
    std::invoke(std::forward<Action>(action));
    record_duration(label, std::chrono::steady_clock::now() - start);
  } else if constexpr (std::is_reference_v<Result>) {
    Result result = std::invoke(std::forward<Action>(action));
    record_duration(label, std::chrono::steady_clock::now() - start);
    return static_cast<Result>(result);
  } else {
    Result result = std::invoke(std::forward<Action>(action));
    record_duration(label, std::chrono::steady_clock::now() - start);
    return result;
  }
}

// Times a stretch of an operation. The start is taken only when the probe is
// on at construction; a timer without start records nothing.
class Timer {
 public:
  explicit Timer(std::string_view label) noexcept : label_(label) {
    if (ENABLED) start_ = std::chrono::steady_clock::now();
  }

  // Records the time since the start under the label, once.
  void stop() {
    if (!start_) return;
    const auto elapsed = std::chrono::steady_clock::now() - *start_;
    start_.reset();
    record_duration(label_, elapsed);
  }

 private:
  std::string_view label_;
  std::optional<std::chrono::steady_clock::time_point> start_;
};


// The phase and counter labels, exactly as they are recorded.
namespace label {
inline constexpr std::string_view startup_main_index = "启动·主索引";
inline constexpr std::string_view startup_exact_layer = "启动·反查精确层";
inline constexpr std::string_view startup_shape_sentence_index = "启动·形码派生索引";
inline constexpr std::string_view startup_mixed_trie = "启动·混码词树";
inline constexpr std::string_view mixed_trie_encode_cache = "混码词树·编缓存";
inline constexpr std::string_view mixed_trie_write_cache = "混码词树·写缓存";
inline constexpr std::string_view mixed_trie_cache_full_codes = "混码词树缓存·重算每字全码";
inline constexpr std::string_view mixed_trie_cache_read = "混码词树缓存·映射文件";
inline constexpr std::string_view mixed_trie_cache_checksum = "混码词树缓存·校验和";
inline constexpr std::string_view mixed_trie_cache_trie = "混码词树缓存·查树";
inline constexpr std::string_view mixed_trie_cache_tables = "混码词树缓存·查查找表";
inline constexpr std::string_view mixed_trie_full_codes = "混码词树·每字全码";
inline constexpr std::string_view mixed_trie_code_segments = "混码词树·码片段";
inline constexpr std::string_view mixed_trie_select_words = "混码词树·挑词";
inline constexpr std::string_view mixed_trie_sort_words = "混码词树·按词排序";
inline constexpr std::string_view mixed_trie_build = "混码词树·建树";
inline constexpr std::string_view mixed_trie_wide_nodes = "混码词树·宽节点索引";
inline constexpr std::string_view mixed_trie_full_code_segments = "混码词树·整码片段";
inline constexpr std::string_view direct_aux_word_arcs = "直接辅码词弧";
inline constexpr std::string_view direct_aux_lattice = "直接辅码格网";
inline constexpr std::string_view direct_aux_incremental_arcs = "直接辅码增量词弧";
inline constexpr std::string_view direct_aux_incremental_lattice = "直接辅码增量格网";
inline constexpr std::string_view direct_aux_last_key = "直接辅码末键展开";
inline constexpr std::string_view direct_aux_rows = "直接辅码查表条数";
inline constexpr std::string_view direct_aux_states = "直接辅码状态数";
inline constexpr std::string_view direct_aux_truncations = "直接辅码截断次数";
inline constexpr std::string_view direct_aux_arc_count = "直接辅码词弧数";
inline constexpr std::string_view direct_aux_new_states = "直接辅码新状态";
inline constexpr std::string_view single_readings = "单字读音查询";
inline constexpr std::string_view abbreviation_consumable = "简拼可吃长度";
inline constexpr std::string_view aux_tail_completion = "辅助尾补全";
inline constexpr std::string_view plain_tail_completion = "普通尾补全";
inline constexpr std::string_view aux_tail_rows = "辅助尾补全·扫描条目";
inline constexpr std::string_view aux_tail_len1 = "辅助尾补全·尾长1";
inline constexpr std::string_view aux_tail_len2 = "辅助尾补全·尾长2";
inline constexpr std::string_view aux_tail_len3 = "辅助尾补全·尾长3";
inline constexpr std::string_view aux_tail_len4_plus = "辅助尾补全·尾长4+";
inline constexpr std::string_view mixed_arcs_enumerate = "混拼实词弧·枚举";
inline constexpr std::string_view mixed_arcs_count = "混拼实词弧·条数";
inline constexpr std::string_view mixed_arcs_rank = "混拼实词弧·排名展开";
inline constexpr std::string_view plain_query_plan = "普通·建查询计划";
inline constexpr std::string_view aux_query_plan = "辅助·建查询计划";
inline constexpr std::string_view direct_aux_candidates = "直接辅码候选";
inline constexpr std::string_view direct_aux_reorder = "直接辅码重排";
inline constexpr std::string_view shape_sentence_gather = "形码整句·候选汇集";
inline constexpr std::string_view shape_sentence_full_code_promotion = "形码整句·整码提升";
inline constexpr std::string_view shape_sentence_word_order = "形码整句·词序";
inline constexpr std::string_view shape_sentence_drop_guesses = "形码整句·去猜测与联想";
inline constexpr std::string_view derive_main_codes = "整句派生·每字主码";
inline constexpr std::string_view derive_other_codes = "整句派生·每字其余的码";
inline constexpr std::string_view derive_single_readings = "整句派生·单字读音";
inline constexpr std::string_view derive_reading_statistics = "整句派生·统计读音规律";
inline constexpr std::string_view derive_sentence_codes = "整句派生·每字整句码";
inline constexpr std::string_view derive_word_codes = "整句派生·按词编码";
inline constexpr std::string_view derive_merge_table_words = "整句派生·并入码表自己的词";
inline constexpr std::string_view derive_sort = "整句派生·排序成表";
inline constexpr std::string_view derive_compile_vlx = "整句派生·编 VLX";
inline constexpr std::string_view grammar_scoring = "组句评分";
inline constexpr std::string_view toned_prefixes = "带调前缀候选";
inline constexpr std::string_view self_segmenting_query = "自分割形码查询";
inline constexpr std::string_view mixed_shape_query_index = "形码混码查询索引";
inline constexpr std::string_view rerank_calls = "重排调用";
inline constexpr std::string_view rerank_candidates = "重排候选数";
inline constexpr std::string_view rerank_inference = "重排推理";
inline constexpr std::string_view rerank_changed_first = "重排改动首选";
inline constexpr std::string_view shape_sentence_lattice = "形码整句·格网候选";
inline constexpr std::string_view shape_sentence_prefix_scan = "形码整句·前缀扫描";
inline constexpr std::string_view shape_sentence_mixed_prefix_scan = "形码整句·混码前缀扫描";
inline constexpr std::string_view lattice_decode = "格网解码";
inline constexpr std::string_view personal_prefix_match = "个人词前缀匹配";
inline constexpr std::string_view candidate_list_computed = "候选列表·重新计算";
}  // namespace label

}  // namespace vl_engine::probe
