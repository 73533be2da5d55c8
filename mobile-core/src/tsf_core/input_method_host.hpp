#pragma once
// The input-method host of one session: it owns the input router, turns
// every router outcome into a host action carrying a fresh visible state,
// applies the switches a front end sets, and keeps an optional second router
// for desktop reverse lookup together with the hotkey that switches to it.
//
// While reverse lookup is active the two routers exchange places: the lookup
// router answers keys and the session's own router waits. Learning and the
// user-data queues always belong to the session's own ("main") router,
// wherever it sits; what was typed during reverse lookup is never learned.
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "snapshot/snapshot.hpp"
#include "velto/config/runtime_config.hpp"
#include "velto/config/validation.hpp"
#include "velto/engine/router/input_router.hpp"
#include "velto/engine/session/session.hpp"
#include "velto/user_data/operation.hpp"

namespace vl_mobile::tsf_core {

using vl_engine::router::InputRouter;
using vl_engine::router::KeyEvent;
using vl_engine::router::RouteOutcome;

class InputMethodHost {
 public:
  // Builds the router over the engine session (and a mixed session's pinyin
  // part); its construction error is passed on unchanged.
  static std::expected<InputMethodHost, vl_engine::composition::CompositionError> new_with_pinyin_runtime(
      vl_engine::session::Session main, std::optional<vl_engine::session::Session> pinyin,
      vl_config::RuntimeConfig runtime, std::optional<vl_config::RuntimeConfig> pinyin_runtime);

  InputMethodHost(InputMethodHost&&) noexcept = default;
  InputMethodHost& operator=(InputMethodHost&&) noexcept = default;

  // Takes the router of `lookup` (a host built for reverse lookup) as the
  // second router, inactive, switched to by `hotkey` ("Alt+Z", …). A hotkey
  // text that does not parse installs nothing.
  void install_reverse_lookup(InputMethodHost lookup, std::string_view hotkey);

  // ---- keys ------------------------------------------------------------------
  // The hotkey test with Alt given apart: true when the key would enter or
  // leave reverse lookup now.
  bool would_handle_lookup_key(const KeyEvent& key, bool alt) const;
  // Toggles reverse lookup when the hotkey test holds (update); nothing
  // otherwise. With Alt, a pending Chinese/English switch-key tap is
  // forgotten first.
  std::optional<HostAction> handle_lookup_key(const KeyEvent& key, bool alt);
  void toggle_reverse_lookup();
  HostAction handle_key(const KeyEvent& key);
  HostAction handle_key_up(const KeyEvent& key);

  // ---- candidates and switches -------------------------------------------
  HostAction select_candidate(std::size_t n);
  // Not handled while reverse lookup is active.
  HostAction delete_candidate_from_ui(std::size_t n);
  HostAction reorder_candidate_from_ui(std::size_t n, std::size_t target);
  // These four leave reverse lookup first.
  HostAction set_english_mode(bool on);
  HostAction set_full_width(bool on);
  HostAction set_smart_symbols(bool on);
  HostAction set_chinese_symbols(bool on);
  HostAction set_smzm_keys_available(bool on);

  // ---- context and state -------------------------------------------------
  bool dismiss_associations();
  // Leaves reverse lookup, drops the prompt and the router's context; true
  // when any of them changed something.
  bool abandon_context_state();
  PreeditSnapshot snapshot() const;
  HostAction action_for(RouteOutcome outcome) const;

  // ---- user data (always the main router) --------------------------------
  std::vector<vl_user_data::UserDataOperation> take_user_data_operations();
  // A user entry the runtime has just written to (or removed from) the main
  // store, brought into the main engine session's in-memory user data.
  void sync_persisted_shape_user_entry(std::string_view code, std::string_view word, bool added) {
    main_session().sync_persisted_shape_user_entry(code, word, added);
  }
  // Empty when the router has no temporary-pinyin composition.
  std::vector<vl_user_data::UserDataOperation> take_pinyin_user_data_operations();
  void restore_user_data_operations(std::vector<vl_user_data::UserDataOperation> operations);
  void restore_pinyin_user_data_operations(std::vector<vl_user_data::UserDataOperation> operations);
  void clear_temporary_suppressions();

  // ---- the routers -------------------------------------------------------
  // The router that answers keys now.
  InputRouter& router() noexcept { return router_; }
  const InputRouter& router() const noexcept { return router_; }
  // The session's own router, wherever it sits.
  InputRouter& main_router() noexcept { return lookup_ && lookup_->active ? lookup_->router : router_; }
  const InputRouter& main_router() const noexcept {
    return lookup_ && lookup_->active ? lookup_->router : router_;
  }
  // The engine session of the main router's main composition, and of its
  // temporary-pinyin composition (null without one).
  vl_engine::session::Session& main_session() noexcept { return main_router().composition().session(); }
  const vl_engine::session::Session& main_session() const noexcept {
    return main_router().composition().session();
  }
  vl_engine::session::Session* pinyin_session() noexcept;
  bool reverse_lookup_installed() const noexcept { return lookup_.has_value(); }
  bool reverse_lookup_active() const noexcept { return lookup_ && lookup_->active; }

 private:
  explicit InputMethodHost(InputRouter router) : router_(std::move(router)) {}

  struct ReverseLookup {
    InputRouter router;  // the one not answering keys now
    vl_config::DesktopHotkey hotkey;
    bool active = false;
  };

  void leave_reverse_lookup() {
    if (reverse_lookup_active()) toggle_reverse_lookup();
  }
  HostAction update() const { return host_action::Update{snapshot()}; }

  InputRouter router_;
  std::optional<ReverseLookup> lookup_;
  // Never set by anything in this system; the state shows it as absent.
  std::optional<OnlineWordPrompt> prompt_;
};

}  // namespace vl_mobile::tsf_core
