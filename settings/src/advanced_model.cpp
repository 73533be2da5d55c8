// The advanced model's downloads and the core calls around them.
#include <cstdlib>
#include <memory>

#include "velto/desktop/data_root.hpp"
#include "velto/desktop/remote.hpp"
#include "velto/desktop/session.hpp"
#include "velto/settings/advanced_page.hpp"
#include "velto/settings/workers.hpp"
#include "velto/velto_mobile_core.h"

namespace velto {

namespace {

std::string pinyinRoot() { return dataRoot() + "/pinyin"; }

// Decimal digits (a sign allowed) to their end; anything else is 0.
std::int64_t decimal(const std::string& text) {
  if (text.empty()) return 0;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (end != text.c_str() + text.size() || errno == ERANGE) return 0;
  return value;
}

// A core call that answers text into (buffer, capacity, length): a 4096-byte
// buffer first, once more with the reported size on -3.
template <class Call>
std::int32_t answerText(Call call, std::string& out) {
  std::string buffer(4096, '\0');
  std::uint64_t length = 0;
  std::int32_t status = call(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size(), &length);
  if (status == -3) {
    buffer.assign(static_cast<std::size_t>(length), '\0');
    status = call(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size(), &length);
  }
  out = status == 0 ? buffer.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size())))
                    : std::string();
  return status;
}

}  // namespace

std::vector<std::string> AdvancedModel::split(std::string_view text, std::size_t count) {
  std::vector<std::string> fields;
  while (fields.size() + 1 < count) {
    const std::size_t tab = text.find('\t');
    if (tab == std::string_view::npos) break;
    fields.emplace_back(text.substr(0, tab));
    text.remove_prefix(tab + 1);
  }
  fields.emplace_back(text);
  return fields;
}

std::optional<AdvancedModelPlan> AdvancedModelPlan::parse(std::string_view line) {
  const std::vector<std::string> f = AdvancedModel::split(line, 8);
  if (f.size() != 8) return std::nullopt;
  return AdvancedModelPlan{f[0], f[1], f[2], f[3], decimal(f[4]), f[5], decimal(f[6]), f[7]};
}

std::string AdvancedModel::modelsDirectory() { return Remote::origin() + "/downloads/velto-models/v1/"; }

bool AdvancedModel::download(const std::string& url, std::int64_t cap, std::string& body, std::string& error,
                             const Progress& progress, const std::atomic<bool>* cancelled) {
  body.clear();
  const std::string directory = modelsDirectory();
  // The plan's addresses lie in the models directory; a dot segment would
  // leave it once the address is resolved.
  if (!url.starts_with(directory) || !Remote::isSafePath(std::string_view(url).substr(directory.size()))) {
    error = "下载地址不在受信任目录";
    return false;
  }
  // No total limit: a model on a slow line takes long but keeps moving; a
  // server that sends nothing is given up after the stall time.
  Remote::Transfer transfer;
  transfer.timeoutSeconds = 0;
  transfer.stallSeconds = kStallSeconds;
  transfer.connectTimeoutSeconds = 20;
  transfer.userAgent = "velto-settings/0.1";
  transfer.progress = [&progress, cancelled](std::int64_t received, std::int64_t) {
    if (progress) progress(received);
    // The user's cancel, or a closing program, stops the transfer.
    return !(cancelled != nullptr && cancelled->load()) && !workersStopping();
  };
  return Remote::download(url, cap, body, error, transfer);
}

bool AdvancedModel::install(const AdvancedModelPlan& plan, const std::string& catalog, const Progress& progress,
                            std::string& error, const std::atomic<bool>* cancelled) {
  if (plan.grammarBytes < 1 || plan.grammarBytes > kGrammarMaximum || plan.rerankerBytes < 1 ||
      plan.rerankerBytes > kRerankerMaximum) {
    error = "模型大小超出安全范围，没有下载";
    return false;
  }
  std::string grammar;
  std::string reranker;
  std::string failure;
  if (!download(plan.grammarUrl, plan.grammarBytes, grammar, failure, progress, cancelled) ||
      !download(
          plan.rerankerUrl, plan.rerankerBytes, reranker, failure,
          [&](std::int64_t received) {
            if (progress) progress(plan.grammarBytes + received);
          },
          cancelled)) {
    error = failure == Remote::kCancelled ? failure : "下载失败：" + failure;
    return false;
  }
  const std::string root = pinyinRoot();
  std::string answer;
  const std::int32_t status = answerText(
      [&](std::uint8_t* buffer, std::uint64_t capacity, std::uint64_t* length) {
        return velto_mobile_advanced_model_install(
            root.data(), root.size(), catalog.data(), catalog.size(),
            reinterpret_cast<const std::uint8_t*>(grammar.data()), grammar.size(),
            reinterpret_cast<const std::uint8_t*>(reranker.data()), reranker.size(), buffer, capacity, length);
      },
      answer);
  if (status == 0) return true;
  error = Session::lastError();
  if (error.empty()) error = "安装失败";
  return false;
}

std::optional<AdvancedModelInstalled> AdvancedModel::installed() {
  const std::string root = pinyinRoot();
  std::string answer;
  if (answerText(
          [&](std::uint8_t* buffer, std::uint64_t capacity, std::uint64_t* length) {
            return velto_mobile_advanced_model_status(root.data(), root.size(), buffer, capacity, length);
          },
          answer) != 0 ||
      answer.empty())
    return std::nullopt;
  const std::vector<std::string> fields = split(answer, 3);
  if (fields.size() != 3) return std::nullopt;
  return AdvancedModelInstalled{fields[0], fields[1], fields[2]};
}

}  // namespace velto
