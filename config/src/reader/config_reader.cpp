/*
 * Parses the text into a TOML tree and reads the record from that; an error from either step
 * leaves with the text attached.
 */
#include "velto/config/config_reader.hpp"

#include "velto/config/reader_hooks.hpp"

namespace vl_config {

ReadResult<Config> Config::deserialize(std::string_view text) {
  auto document = parse_toml_document(text);
  if (!document) return std::unexpected(std::move(document.error().attach_document(text)));
  auto config = read_record<Config>(*document);
  if (!config) return std::unexpected(std::move(config.error().attach_document(text)));
  return config;
}

}  // namespace vl_config
