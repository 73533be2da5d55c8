#pragma once
// The neural candidate reranker: a small transformer encoder, read from a
// ".vlnr" bundle, that may reorder the leading main-index candidates. Shared
// read-only between sessions as std::shared_ptr<const NeuralReranker>.
namespace vl_engine::neural_reranker {

class NeuralReranker;

}  // namespace vl_engine::neural_reranker
