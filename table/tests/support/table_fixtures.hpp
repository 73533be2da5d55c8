#pragma once
// Test support for the table formats: a minimal template table, .mb images
// with hand-made records, the Duze Z container writer the system itself does
// not have, and Morla models. The fuzz corpora are seeded from these too.
#include <algorithm>
#include <array>
#include <cstdio>
#include <ostream>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velto/base/cursor.hpp"
#include "velto/base/sha256.hpp"
#include "velto/table/ling_z.hpp"
#include "velto/table/mb.hpp"
#include "velto/table/mb_writer.hpp"
#include "velto/table/morla_model.hpp"

namespace table_fixtures {

// A table of Debian's fcitx-table-wubi: installed, or unpacked by
// scripts/install-deps.sh where the package cannot be installed beside Fcitx5.
// Empty when neither is present.
inline std::filesystem::path debian_fcitx_table(std::string_view name) {
  for (const char* dir : {"/usr/share/fcitx/table", "/opt/velto-debian-data/fcitx-table-wubi/usr/share/fcitx/table"}) {
    auto path = std::filesystem::path(dir) / name;
    if (std::filesystem::exists(path)) return path;
  }
  return {};
}

inline void put_utf16(std::string& image, std::size_t offset, std::u16string_view units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    image[offset + 2 * i] = static_cast<char>(units[i] & 0xFF);
    image[offset + 2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
}

// The header and an empty prefix index, no records: magic, five zero bytes,
// the alphabet, every slot 0xFFFFFFFF.
inline std::string template_image(std::u16string_view alphabet = u"abcdefghijklmnopqrstuvwxyz") {
  std::string image(vl_table::mb::kRecordsOffset, '\0');
  image.replace(0, vl_table::mb::kMagic.size(), vl_table::mb::kMagic);
  image[vl_table::mb::kAlphabetLengthOffset] = static_cast<char>(alphabet.size());
  put_utf16(image, vl_table::mb::kAlphabetOffset, alphabet);
  std::fill(image.begin() + vl_table::mb::kHeaderSize, image.end(), '\xFF');
  return image;
}

// One record as the file holds it.
inline std::string record(std::string_view code, std::u16string_view text, std::uint8_t flag = 0) {
  std::string out;
  out.push_back(static_cast<char>(code.size()));
  out.push_back(static_cast<char>(2 * text.size()));
  out.push_back(static_cast<char>(flag));
  out += code;
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

// A base table written by the system's own writer.
inline std::string mb_image(const vl_table::mb::Table& table) {
  return vl_table::import::write_varive_mb(table, template_image()).value();
}

inline vl_table::mb::Table table_of(std::string alphabet, std::vector<vl_table::mb::Entry> entries,
                                    std::string description = "") {
  vl_table::mb::Table table;
  table.alphabet = std::move(alphabet);
  table.description = std::move(description);
  table.entries = std::move(entries);
  return table;
}

// ---- Duze Z containers ----------------------------------------------------

struct BucketSpec {
  BucketSpec(std::string key_, std::vector<std::uint32_t> rows_, std::optional<std::uint32_t> start_ = std::nullopt,
             std::optional<std::uint32_t> count_ = std::nullopt)
      : key(std::move(key_)), rows(std::move(rows_)), start(start_), count(count_) {}
  std::string key;
  std::vector<std::uint32_t> rows;
  // Written instead of the slice's true start and length.
  std::optional<std::uint32_t> start;
  std::optional<std::uint32_t> count;
};

// Every field of a container, filled by `container_parts` so that the
// result is valid; tests change one field and call `assemble`.
struct ContainerParts {
  std::string base;
  std::string references;
  std::uint32_t version = 2;
  std::uint32_t header_length = 176;
  std::optional<std::uint32_t> base_length;       // default: the base's size
  std::optional<std::uint32_t> reference_length;  // default: the block's size
  std::uint32_t base_rows = 0;
  std::uint32_t virtual_records = 0;
  std::array<std::uint8_t, 32> identity{};
  std::array<std::uint8_t, 8> reserved{};
  std::array<std::uint8_t, 8> trailer{};
  // The header digest is computed over the header as assembled unless set.
  std::optional<vl_base::Sha256Digest> header_digest;
};

inline std::string reference_block(std::string_view base, const std::vector<BucketSpec>& buckets) {
  std::string block(vl_table::ling_z::kReferenceMagic);
  const auto digest = vl_base::sha256(base);
  block.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  std::uint32_t row_count = 0;
  for (const auto& b : buckets) row_count += static_cast<std::uint32_t>(b.rows.size());
  vl_base::put_le(block, static_cast<std::uint32_t>(buckets.size()));
  vl_base::put_le(block, row_count);
  std::uint32_t start = 0;
  for (const auto& b : buckets) {
    vl_base::put_le(block, vl_table::ling_z::pack_key(b.key));
    vl_base::put_le(block, b.start.value_or(start));
    vl_base::put_le(block, b.count.value_or(static_cast<std::uint32_t>(b.rows.size())));
    start += static_cast<std::uint32_t>(b.rows.size());
  }
  for (const auto& b : buckets) {
    for (std::uint32_t row : b.rows) vl_base::put_le(block, row);
  }
  return block;
}

// A container over a base image (which need not be valid).
inline ContainerParts container_parts(std::string base, const std::vector<BucketSpec>& buckets) {
  ContainerParts parts;
  parts.base = std::move(base);
  parts.references = reference_block(parts.base, buckets);
  if (const auto parsed = vl_table::mb::Table::parse(parts.base)) {
    parts.base_rows = static_cast<std::uint32_t>(parsed->entries.size());
    // Each bucket's rows replace the base rows filed under its code.
    std::unordered_map<std::string_view, std::uint64_t> rows_per_code;
    for (const auto& e : parsed->entries) ++rows_per_code[e.code];
    std::uint64_t virtual_rows = parsed->entries.size();
    for (const auto& b : buckets) {
      virtual_rows += b.rows.size();
      if (auto it = rows_per_code.find(b.key); it != rows_per_code.end()) virtual_rows -= it->second;
    }
    parts.virtual_records = static_cast<std::uint32_t>(virtual_rows);
  }
  for (std::size_t i = 0; i < parts.identity.size(); ++i) parts.identity[i] = static_cast<std::uint8_t>(0xA0 + i);
  return parts;
}

inline std::string assemble(const ContainerParts& p) {
  std::string out(vl_table::ling_z::kMagic);
  vl_base::put_le(out, p.version);
  vl_base::put_le(out, p.header_length);
  vl_base::put_le(out, p.base_length.value_or(static_cast<std::uint32_t>(p.base.size())));
  vl_base::put_le(out, p.reference_length.value_or(static_cast<std::uint32_t>(p.references.size())));
  out.append(reinterpret_cast<const char*>(p.reserved.data()), p.reserved.size());
  const auto base_digest = vl_base::sha256(p.base);
  const auto reference_digest = vl_base::sha256(p.references);
  out.append(reinterpret_cast<const char*>(base_digest.data()), base_digest.size());
  out.append(reinterpret_cast<const char*>(reference_digest.data()), reference_digest.size());
  vl_base::put_le(out, p.base_rows);
  vl_base::put_le(out, p.virtual_records);
  out.append(reinterpret_cast<const char*>(p.identity.data()), p.identity.size());
  const auto header_digest = p.header_digest.value_or(vl_base::sha256(out));
  out.append(reinterpret_cast<const char*>(header_digest.data()), header_digest.size());
  out.append(reinterpret_cast<const char*>(p.trailer.data()), p.trailer.size());
  return out + p.base + p.references;
}

inline ContainerParts container_parts(const vl_table::mb::Table& table, const std::vector<BucketSpec>& buckets) {
  return container_parts(mb_image(table), buckets);
}

inline std::string container(const vl_table::mb::Table& table, const std::vector<BucketSpec>& buckets) {
  return assemble(container_parts(table, buckets));
}

// ---- Morla models ---------------------------------------------------------

inline std::string morla_model(std::string_view table_bytes, const std::vector<std::uint32_t>& weights,
                               std::uint8_t version = 1) {
  std::string out(vl_table::kMorlaModelMagic);
  out.push_back(static_cast<char>(version));
  const auto digest = vl_base::sha256(table_bytes);
  out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  vl_base::put_le(out, static_cast<std::uint32_t>(weights.size()));
  for (std::uint32_t w : weights) vl_base::put_le(out, w);
  return out;
}

}  // namespace table_fixtures

namespace table_fixtures {

inline constexpr const char* kWubi86Dictionary = "/usr/share/rime-data/wubi86.dict.yaml";

// The (text, code) rows of a Rime dictionary's body, in file order, as
// entries with flag 0: a plain reading for tests, independent of the
// importer.
inline std::vector<vl_table::mb::Entry> rime_rows(const std::string& path) {
  std::vector<vl_table::mb::Entry> rows;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return rows;
  std::string content;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) content.append(buffer, n);
  std::fclose(file);
  const std::size_t body = content.find("\n...\n");
  if (body == std::string::npos) return rows;
  std::string_view rest = std::string_view(content).substr(body + 5);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.empty() || line.front() == '#') continue;
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view code = line.substr(tab + 1);
    code = code.substr(0, code.find('\t'));
    rows.push_back({std::string(code), std::string(line.substr(0, tab)), 0});
  }
  return rows;
}

}  // namespace table_fixtures

namespace vl_table::mb {

// Readable entries in test failures.
inline void PrintTo(const Entry& entry, std::ostream* out) {
  *out << "{" << entry.code << ", " << entry.text << ", " << static_cast<int>(entry.flag) << "}";
}

}  // namespace vl_table::mb
