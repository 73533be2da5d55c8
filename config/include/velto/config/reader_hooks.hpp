#pragma once
// Records and value types of velto.toml whose reading departs from the
// type-driven readers of record_reader.hpp declare their ValueReader<T> or
// RecordReading<R> specialisation here, so that every reader that reaches
// the type (the root reader included) uses it.
#include "velto/config/record_reader.hpp"
#include "velto/config/records.hpp"
#include "velto/config/section_readers.hpp"

namespace vl_config {}  // namespace vl_config
