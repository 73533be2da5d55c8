/*
 * Mivora输入法 core library: the C interface.
 *
 * Calling rules
 * - Text arguments are (const char* pointer, uint64_t byte length) pairs of
 *   UTF-8, never NUL-terminated. Length 0 is the empty text whatever the
 *   pointer (NULL is fine); a NULL pointer with a non-zero length is refused
 *   (-1); bytes that are not UTF-8 give -4. Inputs are borrowed only for the
 *   length of the call.
 * - Variable-length results are copied into caller-owned buffers given as
 *   (uint8_t* buffer, uint64_t capacity, uint64_t* out_len). out_len always
 *   receives the size of the whole result, whether or not it fits. A NULL
 *   out_len, or a NULL buffer with a non-zero capacity, is refused (-1); a
 *   NULL buffer with capacity 0 asks for the size only. Texts come back
 *   without a terminating NUL.
 * - Session calls (a handle as first argument) whose result does not fit
 *   return -3 and park the result in the session: fetch it with
 *   velto_mobile_pending_result (same handle, a buffer of out_len bytes).
 *   Until it is fetched, further session calls that return bytes are refused
 *   with -3 (out_len = the parked length) and change nothing.
 * - Global calls (no handle) whose result does not fit return -3 and drop the
 *   result, leaving the last-error text alone: repeat the whole call with a
 *   larger buffer.
 * - Every call except the version functions and velto_mobile_last_error sets
 *   the calling thread's last-error text on failure and empties it on
 *   success; read it on the same thread with velto_mobile_last_error.
 * - Nothing the core allocates is handed out (the version text is static);
 *   a session is a 64-bit handle, never 0, released with
 *   velto_mobile_session_close. Calls may come from any thread; calls on one
 *   session are serialised inside the core, calls on different sessions run
 *   side by side. Closing a session waits for a call in progress on it.
 */
#ifndef VELTO_MOBILE_CORE_H
#define VELTO_MOBILE_CORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VELTO_MOBILE_API __attribute__((visibility("default")))
#else
#define VELTO_MOBILE_API
#endif

/* Status codes. */
#define VELTO_MOBILE_OK 0
#define VELTO_MOBILE_BAD_ARGUMENT (-1)
#define VELTO_MOBILE_UNKNOWN_HANDLE (-2)
#define VELTO_MOBILE_BUFFER_TOO_SMALL (-3)
#define VELTO_MOBILE_INVALID_UTF8 (-4)
#define VELTO_MOBILE_LOAD_FAILED (-5)
#define VELTO_MOBILE_OPERATION_FAILED (-6)
#define VELTO_MOBILE_UNKNOWN_KEY (-7)
#define VELTO_MOBILE_INTERNAL (-8)

/* Open options, laid out by the caller: 56 bytes, native byte order. */
typedef struct VeltoMobileOpenOptions {
  uint32_t size; /* must be sizeof(VeltoMobileOpenOptions) == 56 */
  uint32_t flags; /* VELTO_MOBILE_OPEN_* bits */
  const char* data_root; /* profile directory; must not be empty */
  uint64_t data_root_len;
  const char* table_name; /* relative to tables/; length 0 = the configuration chooses */
  uint64_t table_name_len;
  const char* pinyin_root; /* pinyin companion profile; length 0 = none */
  uint64_t pinyin_root_len;
} VeltoMobileOpenOptions;

#ifdef __cplusplus
static_assert(sizeof(VeltoMobileOpenOptions) == 56, "VeltoMobileOpenOptions must be 56 bytes");
#else
_Static_assert(sizeof(VeltoMobileOpenOptions) == 56, "VeltoMobileOpenOptions must be 56 bytes");
#endif

#define VELTO_MOBILE_OPEN_NO_PERSISTENT_STORE 0x01u
#define VELTO_MOBILE_OPEN_FORCE_PINYIN 0x02u
#define VELTO_MOBILE_OPEN_FORCE_SHAPE 0x04u
#define VELTO_MOBILE_OPEN_REVERSE_LOOKUP 0x08u
#define VELTO_MOBILE_OPEN_DESKTOP_LOOKUP 0x10u
#define VELTO_MOBILE_OPEN_SHAPE_ANNOTATION 0x20u
#define VELTO_MOBILE_OPEN_SYSTEM_DICTIONARY 0x40u

/* Versions. These three never touch the last-error text. */
VELTO_MOBILE_API int32_t velto_mobile_abi_version(void); /* 28 */
VELTO_MOBILE_API int32_t velto_mobile_snapshot_format_version(void); /* 1 */
VELTO_MOBILE_API const char* velto_mobile_core_version(void); /* static text */

/* Copies the calling thread's last-error text (UTF-8, may be empty). Sets
 * and clears nothing. -1 when out_len is NULL, or when buffer is NULL for a
 * non-empty text; -3 (nothing copied) when the capacity is below out_len. */
VELTO_MOBILE_API int32_t velto_mobile_last_error(uint8_t* buffer, uint64_t capacity, uint64_t* out_len);

/* Fetches the result parked by a session call that returned -3. With
 * nothing parked: 0 and out_len = 0. -2 unknown handle; -3 the capacity is
 * still too small (the result stays parked). */
VELTO_MOBILE_API int32_t velto_mobile_pending_result(uint64_t handle, uint8_t* buffer, uint64_t capacity,
                                                     uint64_t* out_len);

/* Opens a session and writes its handle (never 0) to *out_handle; every
 * failure writes 0 there when out_handle is not NULL. options->size must be
 * sizeof(VeltoMobileOpenOptions); flag values from 0x80 up, and these
 * combinations, are refused with -1, tested in this order:
 * SYSTEM_DICTIONARY with NO_PERSISTENT_STORE, REVERSE_LOOKUP, DESKTOP_LOOKUP
 * or SHAPE_ANNOTATION; SHAPE_ANNOTATION with FORCE_PINYIN, REVERSE_LOOKUP or
 * DESKTOP_LOOKUP; FORCE_PINYIN with FORCE_SHAPE; REVERSE_LOOKUP with
 * FORCE_SHAPE; REVERSE_LOOKUP with DESKTOP_LOOKUP. The data root must not be
 * empty; the data root, table name and pinyin root are refused (-1) when
 * they contain a NUL, -4 when they are not UTF-8. -5 when the session cannot
 * be built (the text says why). The session is built on the calling thread
 * without blocking calls on other sessions. */
VELTO_MOBILE_API int32_t velto_mobile_session_open(const VeltoMobileOpenOptions* options, uint64_t* out_handle);

/* As velto_mobile_session_open, for a profile shared read-only by a group of
 * users: the data root must be an absolute path without ".." whose last
 * component is "pinyin" or "shape"; the private root must be an absolute
 * path of at most 4096 bytes, without control characters or "..", and
 * neither it nor the data root may lie inside the other (-1). A private root
 * that is NULL with a non-zero length (-1) or not UTF-8 (-4) sets no
 * last-error text. SYSTEM_DICTIONARY is refused.
 * _with_private_root: configuration and user data live under
 *   private_root/<profile> (a pinyin companion's under private_root/pinyin).
 * _after_private_group: user data stays in the data root, and the finished
 *   group's private_root/<profile>/user-data is merged in first. */
VELTO_MOBILE_API int32_t velto_mobile_session_open_with_private_root(const VeltoMobileOpenOptions* options,
                                                                     const char* private_root,
                                                                     uint64_t private_root_len,
                                                                     uint64_t* out_handle);
VELTO_MOBILE_API int32_t velto_mobile_session_open_after_private_group(const VeltoMobileOpenOptions* options,
                                                                       const char* private_root,
                                                                       uint64_t private_root_len,
                                                                       uint64_t* out_handle);

/* Writes what typing taught the session since the last flush (in one
 * transaction per store) and, when out_count is not NULL, the number of
 * operations written. A session whose user data lives in memory writes
 * nothing and reports 0. On failure (-6) nothing learned is lost: the next
 * flush tries again. Not blocked by a parked result. -2 unknown handle. */
VELTO_MOBILE_API int32_t velto_mobile_flush_user_data(uint64_t handle, uint64_t* out_count);

/* Nine-key readings of keypad digits: up to `count` (1 to 32; -1 otherwise)
 * lines, best first, each "code TAB text TAB score TAB syllables LF", the
 * score a signed decimal integer, tabs and line breaks in the text written as
 * spaces; the empty text when nothing is found. The digits must be 1 to 96
 * bytes, each one of 2 to 9 (-1); NULL with a non-zero length -1, not UTF-8
 * -4. Records nothing. A result that does not fit is parked (-3). */
VELTO_MOBILE_API int32_t velto_mobile_t9_resolutions(uint64_t handle, const char* digits, uint64_t digits_len,
                                                     uint64_t count, uint8_t* buffer, uint64_t capacity,
                                                     uint64_t* out_len);

/* Releases a session and any parked result. Unflushed learning is lost.
 * 0, or -2 for an unknown or already closed handle. */
VELTO_MOBILE_API int32_t velto_mobile_session_close(uint64_t handle);

/* Typing into a session. Each call below answers with an action record
 * ("VLMS", version 1; see velto_mobile_snapshot_format_version): what to do
 * now (byte 8: 0 pass the key on, 1 redraw, 2-5 and 8 commit the text,
 * 6 commit a pair and put the caret inside, 7 step the caret over a closing
 * half, 9 take back an automatic phrase) and the whole visible state. A
 * record that does not fit is parked (see the calling rules). */

/* Key kinds; for VELTO_MOBILE_KEY_CHAR the code point is a Unicode scalar
 * value, for the others it is ignored. */
#define VELTO_MOBILE_KEY_CHAR 0u
#define VELTO_MOBILE_KEY_SPACE 1u
#define VELTO_MOBILE_KEY_ENTER 2u
#define VELTO_MOBILE_KEY_BACKSPACE 3u
#define VELTO_MOBILE_KEY_DELETE 4u
#define VELTO_MOBILE_KEY_ESCAPE 5u
#define VELTO_MOBILE_KEY_TAB 6u
#define VELTO_MOBILE_KEY_PAGE_UP 7u
#define VELTO_MOBILE_KEY_PAGE_DOWN 8u
#define VELTO_MOBILE_KEY_HOME 9u
#define VELTO_MOBILE_KEY_END 10u
#define VELTO_MOBILE_KEY_LEFT 11u
#define VELTO_MOBILE_KEY_RIGHT 12u
#define VELTO_MOBILE_KEY_LEFT_SHIFT 13u
#define VELTO_MOBILE_KEY_RIGHT_SHIFT 14u
#define VELTO_MOBILE_KEY_LEFT_CTRL 15u
#define VELTO_MOBILE_KEY_RIGHT_CTRL 16u
#define VELTO_MOBILE_KEY_CAPS_LOCK 17u

/* Modifier bits. */
#define VELTO_MOBILE_MOD_CTRL 1u
#define VELTO_MOBILE_MOD_SHIFT 2u
#define VELTO_MOBILE_MOD_ALT 4u

/* A key press. -7 ("未知按键或未定义修饰位") for a kind above 17, modifiers
 * above 7, a character that is no scalar value, and every key of a
 * system-dictionary session; a refused key changes nothing. Alt keys only
 * reach the desktop reverse-lookup hotkey: any other comes back "not
 * handled". */
VELTO_MOBILE_API int32_t velto_mobile_key_down(uint64_t handle, uint32_t kind, uint32_t code_point,
                                               uint32_t modifiers, uint8_t* buffer, uint64_t capacity,
                                               uint64_t* out_len);

/* A key release (releasing the Chinese/English switch key tapped alone
 * toggles English). Refused like a press, but a system-dictionary session
 * takes releases. */
VELTO_MOBILE_API int32_t velto_mobile_key_up(uint64_t handle, uint32_t kind, uint32_t code_point,
                                             uint32_t modifiers, uint8_t* buffer, uint64_t capacity,
                                             uint64_t* out_len);

/* Switches for velto_mobile_set_state. */
#define VELTO_MOBILE_STATE_ENGLISH 0u
#define VELTO_MOBILE_STATE_CHINESE_SYMBOLS 1u
#define VELTO_MOBILE_STATE_FULL_WIDTH 2u
#define VELTO_MOBILE_STATE_SMART_SYMBOLS 3u
#define VELTO_MOBILE_STATE_SMZM_KEYS 4u
#define VELTO_MOBILE_STATE_CALCULATOR 5u

/* Sets a switch: value 0 off, 1 on, 2 the opposite of its current value.
 * -1 for a value above 2 ("状态取值只能是 0 关、1 开、2 取反", checked first)
 * or an unknown id ("未知的状态编号", checked after the handle). Turning
 * calculator mode on first commits what is composed as typed (action 3,
 * with the empty calculator as state); while it is on, arithmetic typed
 * without Ctrl or Alt builds an expression whose result is offered as
 * candidates (kind 4), and selecting commits one; turning it off commits
 * an expression as typed (action 3). */
VELTO_MOBILE_API int32_t velto_mobile_set_state(uint64_t handle, uint32_t state_id, uint32_t value, uint8_t* buffer,
                                                uint64_t capacity, uint64_t* out_len);

/* The current state as a redraw (action code 1, no text). */
VELTO_MOBILE_API int32_t velto_mobile_snapshot(uint64_t handle, uint8_t* buffer, uint64_t capacity,
                                               uint64_t* out_len);

/* Candidate n (1-based) of the visible page: select it, delete it, or move
 * it to position target (1-based). n or target 0: -1 ("候选序号必须从 1 开始")
 * before the handle is looked at. Deleting and moving are "not handled"
 * while reverse lookup is active, and change nothing (an update) while a
 * calculator expression is typed. */
VELTO_MOBILE_API int32_t velto_mobile_select_candidate(uint64_t handle, uint32_t n, uint8_t* buffer,
                                                       uint64_t capacity, uint64_t* out_len);
VELTO_MOBILE_API int32_t velto_mobile_delete_candidate(uint64_t handle, uint32_t n, uint8_t* buffer,
                                                       uint64_t capacity, uint64_t* out_len);
VELTO_MOBILE_API int32_t velto_mobile_reorder_candidate(uint64_t handle, uint32_t n, uint32_t target,
                                                        uint8_t* buffer, uint64_t capacity, uint64_t* out_len);

/* The application's input context was reset or the input method was
 * deactivated: drops what is being typed, shown or offered, and leaves
 * reverse lookup; calculator mode stays on with an empty expression. No
 * record; *changed (when not NULL) is 1 when anything was dropped. -3 ("上一次结果尚未取回，不能先清理输入上下文") while a result
 * is parked: fetch it first. */
VELTO_MOBILE_API int32_t velto_mobile_abandon_context(uint64_t handle, uint8_t* changed);

/* Configuration of a profile root (the directory holding velto.toml), by
 * dotted key such as "candidates.page_size". No session is needed. */

/* The effective value of one single-valued setting as text (strings without
 * quotes, integers in decimal, "true"/"false"). A missing velto.toml gives
 * the defaults. Also answers "quick_symbols.conflicts": the features whose
 * key collides with the quick-symbol trigger, joined with "、". -1 for an
 * unknown key or a table/array, -5 when velto.toml cannot be read.
 * "advanced.template" and "advanced.editor_text" give the advanced settings
 * template and the editor text of the stored advanced settings. */
VELTO_MOBILE_API int32_t velto_mobile_config_get(const char* root, uint64_t root_len, const char* key,
                                                 uint64_t key_len, uint8_t* buffer, uint64_t capacity,
                                                 uint64_t* out_len);

/* As velto_mobile_config_get, but only for a setting that velto.toml itself
 * holds: a missing file or a setting left to its default gives -1 ("没有存这个配置项：<key>"). Front ends tell a
 * setting never chosen from one chosen as the default with it. */
VELTO_MOBILE_API int32_t velto_mobile_config_stored(const char* root, uint64_t root_len, const char* key,
                                                    uint64_t key_len, uint8_t* buffer, uint64_t capacity,
                                                    uint64_t* out_len);

/* Writes one setting into velto.toml, converting the text to the setting's
 * type (integers and booleans are trimmed; "1"/"true"/"True" and
 * "0"/"false"/"False"). The file is rewritten with its keys sorted; comments
 * are lost, settings this version does not know are kept. A value the
 * configuration would refuse gives -1 and leaves the file untouched. Setters
 * in several processes are serialised by a lock on velto.toml.lock beside it,
 * and the file is replaced atomically, keeping its permission bits. */
VELTO_MOBILE_API int32_t velto_mobile_config_set(const char* root, uint64_t root_len, const char* key,
                                                 uint64_t key_len, const char* value, uint64_t value_len);

/* The built-in default of one single-valued setting, as text. */
VELTO_MOBILE_API int32_t velto_mobile_config_default(const char* key, uint64_t key_len, uint8_t* buffer,
                                                     uint64_t capacity, uint64_t* out_len);

/* Checks an advanced settings text (CR LF read as LF) and returns its status
 * line. A faulty text gives -1 with the same line as the last-error text;
 * the line is in the buffer in both cases. */
VELTO_MOBILE_API int32_t velto_mobile_advanced_check(const char* text, uint64_t text_len, uint8_t* buffer,
                                                     uint64_t capacity, uint64_t* out_len);

/* The text the advanced settings editor shows for a stored text: the
 * template for a blank text, else the text followed by the template sections
 * it lacks. */
VELTO_MOBILE_API int32_t velto_mobile_advanced_editor_text(const char* text, uint64_t text_len, uint8_t* buffer,
                                                           uint64_t capacity, uint64_t* out_len);

/* The commented advanced settings template (2500 bytes). */
VELTO_MOBILE_API int32_t velto_mobile_advanced_template(uint8_t* buffer, uint64_t capacity, uint64_t* out_len);

/* The template of an indirect auxiliary-code table (216 bytes). */
VELTO_MOBILE_API int32_t velto_mobile_auxiliary_template(uint8_t* buffer, uint64_t capacity, uint64_t* out_len);

/* Whether the auxiliary-code table named by a value of pinyin.auxiliary.table
 * has data to type with: 0 for "custom" (the user's imported table) and for
 * a built-in table this build carries; -5 for a built-in table it does not
 * carry, with the message a session gives when it types plain double pinyin
 * instead ("本版本未附带内置辅助码表 natural，请导入自定义辅助码"); -1 for a
 * name that is no table. */
VELTO_MOBILE_API int32_t velto_mobile_auxiliary_table_status(const char* table, uint64_t table_len);

/* The custom double-pinyin layout of a data root (the directory holding
 * velto.toml and tables/): the schema file
 * tables/morla-double-custom.schema.yaml that a session on the table
 * morla-double-custom.vlx types with. No session is needed and the session
 * registry is not touched; callers serialise their sets. Every schema text
 * returned or stored is the normalised rendering of the parsed schema (our
 * comments and layout), never the caller's or the file's own bytes. An
 * empty data root is the working directory; a data root with a NUL inside
 * is -1 "数据根不是合法 UTF-8". The output arguments are checked only when
 * the result is emitted, after the work. */

/* The stored schema, or the natural default when none is stored. -5
 * "读自定义双拼失败：..." for a file that cannot be read or is not UTF-8; -1
 * "自定义双拼方案无效：..." for a stored schema that does not parse (the file
 * is left as it is). */
VELTO_MOBILE_API int32_t velto_mobile_custom_pinyin_get(const char* data_root, uint64_t data_root_len,
                                                        uint8_t* buffer, uint64_t capacity, uint64_t* out_len);

/* Checks a schema text and stores its rendering, replacing the file
 * atomically. -1 "自定义双拼方案无效：..." for a text that does not parse (the
 * stored file is untouched); -5 "创建双拼方案目录失败：...",
 * "写入双拼方案失败：..." or "替换双拼方案失败：..." when the file system
 * refuses. */
VELTO_MOBILE_API int32_t velto_mobile_custom_pinyin_set(const char* data_root, uint64_t data_root_len,
                                                        const char* schema, uint64_t schema_len);

/* What typed keys give with a schema text, nothing stored: the full-pinyin
 * code for a plain layout ("vsgo" → "zhongguo" in the natural layout), a
 * description such as "al → ā、a（轻声）" for a toned one. The keys are at
 * most 256 lower-case letters or ";" (-1 "试打只接受 256 个以内的小写字母或分号",
 * checked before the schema); -1 "自定义双拼方案无效：..." for a schema that
 * does not parse. */
VELTO_MOBILE_API int32_t velto_mobile_custom_pinyin_decode(const char* schema, uint64_t schema_len, const char* keys,
                                                           uint64_t keys_len, uint8_t* buffer, uint64_t capacity,
                                                           uint64_t* out_len);

/* The built-in plain schema (natural layout), named "Morla自定义双拼". */
VELTO_MOBILE_API int32_t velto_mobile_custom_pinyin_default(uint8_t* buffer, uint64_t capacity, uint64_t* out_len);

/* The built-in toned schema (natural-long layout), named "Morla自定义带调双拼". */
VELTO_MOBILE_API int32_t velto_mobile_custom_pinyin_toned_default(uint8_t* buffer, uint64_t capacity,
                                                                  uint64_t* out_len);

/* Personal-lexicon sync, for the outside sync program. No session is
 * needed. The 32-byte master key crosses the interface as 64 hexadecimal
 * digits: replies write lower case; arguments may be in either case, with
 * white space at both ends ("同步主密钥长度无效", "同步主密钥不是十六进制": -1).
 * A data root holds the profile roots "pinyin" and "shape", whose
 * "user-data" directories hold the stores. Failures of the sync work itself
 * are -6 with its text. JSON replies are compact, object members in
 * ascending byte order. */

/* A new vault: {"master_key":"<64 digits>","recovery_code":"<43
 * characters>","wrapped_key":{...}}. Store "wrapped_key" with a
 * "generation" member added; the recovery code unlocks it. The output
 * arguments are checked after the vault is made: a vault that could not be
 * delivered is gone, and a new call makes another. */
VELTO_MOBILE_API int32_t velto_mobile_sync_create_vault(uint8_t* buffer, uint64_t capacity, uint64_t* out_len);

/* The master key (64 lower-case digits) of a stored key envelope (JSON).
 * -1 "密钥包无法解析：..." for an envelope that does not read; -6 for a wrong
 * recovery code or a damaged envelope. */
VELTO_MOBILE_API int32_t velto_mobile_sync_unlock_vault(const char* envelope, uint64_t envelope_len,
                                                        const char* recovery_code, uint64_t recovery_code_len,
                                                        uint8_t* buffer, uint64_t capacity, uint64_t* out_len);

/* The personal lexicon of every store under the data root, sealed under the
 * master key and bound to the account id and revision: the sealed bundle's
 * JSON. A data root or account id that is not usable text (NUL inside the
 * root included) gives -1 or -4 without a text. A root without stores seals
 * an empty lexicon. */
VELTO_MOBILE_API int32_t velto_mobile_sync_seal_lexicon(const char* data_root, uint64_t data_root_len,
                                                        const char* account_id, uint64_t account_id_len,
                                                        uint64_t revision, const char* master_key,
                                                        uint64_t master_key_len, uint8_t* buffer, uint64_t capacity,
                                                        uint64_t* out_len);

/* Opens a sealed lexicon (pass the account id and revision it was sealed
 * with) and merges it into the data root's stores, creating them as needed:
 * {"changed":B,"inserted_events":N,"merged_frequency_components":M}.
 * Merging the same bundle again changes nothing. The output arguments are
 * checked after the merge is stored: -1 or -3 then still means merged. */
VELTO_MOBILE_API int32_t velto_mobile_sync_merge_lexicon(const char* data_root, uint64_t data_root_len,
                                                         const char* account_id, uint64_t account_id_len,
                                                         uint64_t revision, const char* master_key,
                                                         uint64_t master_key_len, const char* sealed_bundle,
                                                         uint64_t sealed_bundle_len, uint8_t* buffer,
                                                         uint64_t capacity, uint64_t* out_len);

/* Verifies a downloaded latest-lexicon release (manifest, table and scores
 * bytes; a NULL pointer with a length is -1) and installs it into the pinyin
 * profile root (non-empty): {"status":"installed","version":V,"entries":E},
 * or {"status":"current"} when that release is already in place (the table
 * and scores bytes are then not looked at). */
VELTO_MOBILE_API int32_t velto_mobile_install_latest_lexicon(const char* pinyin_root, uint64_t pinyin_root_len,
                                                             const uint8_t* manifest, uint64_t manifest_len,
                                                             const uint8_t* table, uint64_t table_len,
                                                             const uint8_t* scores, uint64_t scores_len,
                                                             uint8_t* buffer, uint64_t capacity, uint64_t* out_len);

/* User lexicon of a profile, without a session. */

/* Gives every table of the profile back its automatic candidate order: every
 * manual candidate position and manual promotion in the per-table stores
 * under <root>/user-data is reset (recorded for sync like any change). The
 * root is used as given, not trimmed. Returns the number reset (0 when the
 * profile has no user data), or -1 for a root that is empty, blank, holds a
 * NUL or is a NULL pointer with a length, -4 for one that is not UTF-8, -6
 * when a store fails or the number exceeds INT32_MAX (the resets are kept).
 * Takes no process-wide lock; runs beside open sessions and other processes. */
VELTO_MOBILE_API int32_t velto_mobile_restore_automatic_order(const char* root, uint64_t root_len);

/* User lexicon of an open session. The session's target store is a mixed
 * session's pinyin store, else its own; a session whose user data lives in
 * memory has none, and the calls that need one fail with -6
 * "用户词库不可用：当前会话没有持久用户库". Failures of the session's work are
 * -6 with "用户词库不可用：" and the reason. */

/* The first `limit` user entries (0 counts as 1), by code then word as
 * bytes: a line "# E F O T" (the store's user-entry, use-count and manual
 * order rows; T = 1 when entries were left out), then "code\tword\n" per
 * entry. The handle is checked before the output arguments. */
VELTO_MOBILE_API int32_t velto_mobile_user_entries(uint64_t handle, uint64_t limit, uint8_t* buffer,
                                                   uint64_t capacity, uint64_t* out_len);

/* Add (code and word trimmed; 1-256 and 1-128 characters, no control
 * characters), remove (as given: the store checks) or promote to the first
 * place (trimmed, not empty) one entry, written to the store at once. A
 * result parked in the session neither blocks these nor is touched. Code
 * and word that are not text: -1/-4 "编码不是合法 UTF-8" / "词不是合法 UTF-8",
 * checked after the handle. An entry added to or removed from the
 * session's own store (not a mixed session's pinyin store) reaches this
 * session's whole-sentence shape candidates at once; other sessions see the
 * change when they next load their user data. */
VELTO_MOBILE_API int32_t velto_mobile_add_user_entry(uint64_t handle, const char* code, uint64_t code_len,
                                                     const char* word, uint64_t word_len);
VELTO_MOBILE_API int32_t velto_mobile_remove_user_entry(uint64_t handle, const char* code, uint64_t code_len,
                                                        const char* word, uint64_t word_len);
VELTO_MOBILE_API int32_t velto_mobile_promote_user_entry(uint64_t handle, const char* code, uint64_t code_len,
                                                         const char* word, uint64_t word_len);

/* The code a new user entry of the word would get, and the code that types
 * a word of 1-32 characters (a pinyin session answers only through an
 * auxiliary-code table). A word without a code gives 0 and the empty text;
 * never -6. A word that is not text: -1/-4 "词条不是合法 UTF-8", checked first. */
VELTO_MOBILE_API int32_t velto_mobile_derive_user_entry_code(uint64_t handle, const char* word, uint64_t word_len,
                                                             uint8_t* buffer, uint64_t capacity, uint64_t* out_len);
VELTO_MOBILE_API int32_t velto_mobile_reverse_lookup_code(uint64_t handle, const char* word, uint64_t word_len,
                                                          uint8_t* buffer, uint64_t capacity, uint64_t* out_len);

/* As velto_mobile_derive_user_entry_code, following how the word was typed:
 * `evidence` is {"segments":[E, ...]} where each E is an object as
 * velto_mobile_shape_input_evidence returns. A word over 512 bytes or an
 * evidence over 16384 bytes: -1 "词条或输入证据长度超限" before anything else;
 * texts that are not UTF-8: -1/-4 without a text; an evidence that does not
 * describe the word: -1 with the reason. */
VELTO_MOBILE_API int32_t velto_mobile_derive_user_entry_code_with_input(uint64_t handle, const char* word,
                                                                        uint64_t word_len, const char* evidence,
                                                                        uint64_t evidence_len, uint8_t* buffer,
                                                                        uint64_t capacity, uint64_t* out_len);

/* How the last word was typed in a shape session, for adding it with the
 * codes the user typed: {"word":W,"code":C,"character_codes":[...]}
 * (compact; character_codes may be empty), or the four bytes "null" when
 * there is none (pinyin and lookup sessions, nothing typed, calculator mode,
 * reverse lookup active). */
VELTO_MOBILE_API int32_t velto_mobile_shape_input_evidence(uint64_t handle, uint8_t* buffer, uint64_t capacity,
                                                           uint64_t* out_len);

/* Lexicon files. Formats: 0 TSV, 1 CSV, 2 Rime dictionary (import only),
 * 3 the complete .vllex backup; other numbers are -6
 * "用户词库不可用：不支持的词库格式", and so is 2 for export.
 * Export: the user entries with their use counts, by code then word as
 * bytes; `scheme` names the table in the file's header (-1/-4
 * "方案名不是合法 UTF-8").
 * Import (a negative format detects it from the text): merges what the file
 * adds without overriding anything stored, and answers a one-line summary;
 * a .vllex must be of the session's pinyin or shape family (and of its
 * table, for shape). A text that is not UTF-8: -1/-4 "词库文件不是合法 UTF-8".
 * A failed import adds nothing. */
VELTO_MOBILE_API int32_t velto_mobile_export_lexicon_text(uint64_t handle, int32_t format, const char* scheme,
                                                          uint64_t scheme_len, uint8_t* buffer, uint64_t capacity,
                                                          uint64_t* out_len);
VELTO_MOBILE_API int32_t velto_mobile_import_lexicon_text(uint64_t handle, int32_t format, const char* text,
                                                          uint64_t text_len, uint8_t* buffer, uint64_t capacity,
                                                          uint64_t* out_len);

/* System dictionary of a session opened with VELTO_MOBILE_OPEN_SYSTEM_DICTIONARY
 * (other sessions: -6 "用户词库不可用：请使用独立的系统词库管理会话"). Hidden
 * entries are kept in the table's user data, so every later session of the
 * table leaves them out. The arguments and the handle are refused without
 * a text (-1/-4, -2); an output triple that is not usable is -1 with its
 * text. */

/* A page of at most `limit` rows (0 counts as 1, above 50 as 50) from
 * `cursor` (0 for the first page, then the page's next cursor). hidden_only
 * 0 browses the table: an ASCII query lists the codes beginning with it, any
 * other the rows of that word; a blank query lists nothing and says so.
 * hidden_only 1 lists the hidden entries whose word, or code (ASCII letters
 * of the query lower-cased), contains the query; blank: all. Above 1: -1.
 * The query is trimmed; over 256 characters or holding a control character:
 * -6 "用户词库不可用：查询过长或含控制字符". The page JSON:
 * {"entries":[{"code":C,"word":W,"hidden":B},...],"next_cursor":N|null,
 *  "query_required":B}. */
VELTO_MOBILE_API int32_t velto_mobile_system_dictionary_entries(uint64_t handle, const char* query,
                                                                uint64_t query_len, uint64_t cursor, uint64_t limit,
                                                                uint32_t hidden_only, uint8_t* buffer,
                                                                uint64_t capacity, uint64_t* out_len);

/* The same page as text: "# N\n" (N the next cursor in decimal, "-" on the
 * last page), then one line per entry: the code's bytes and the word's bytes
 * in lower-case hexadecimal, and 1 (hidden) or 0, separated by TAB. */
VELTO_MOBILE_API int32_t velto_mobile_system_dictionary_entries_text(uint64_t handle, const char* query,
                                                                     uint64_t query_len, uint64_t cursor,
                                                                     uint64_t limit, uint32_t hidden_only,
                                                                     uint8_t* buffer, uint64_t capacity,
                                                                     uint64_t* out_len);

/* hidden 1 hides the table's entry (code, word), 0 shows a hidden one again
 * (showing one that is not hidden does nothing). Code 1-256 and word 1-4096
 * bytes, no control characters, not trimmed: else -6
 * "用户词库不可用：无效词条身份"; hiding a row the table lacks is -6
 * "用户词库不可用：该词条不在当前系统码表中". A change touches the profile's
 * velto.toml (its modification time only). A parked result: -3 with neither
 * text nor length. Only -6 sets the last-error text; success leaves it. */
VELTO_MOBILE_API int32_t velto_mobile_set_system_dictionary_hidden(uint64_t handle, const char* code,
                                                                   uint64_t code_len, const char* word,
                                                                   uint64_t word_len, uint32_t hidden);

/* Advanced sentence model. The caller downloads the catalog (catalog.toml
 * under /downloads/velto-models/v1/ of the download server) and the two
 * files it names; the core never downloads. Only the catalog's first release
 * is used. A catalog given with a NULL pointer and a non-zero length is -1
 * ("模型目录为空"), one that is not UTF-8 -4, one the core refuses -1 with
 * its reason. The pinyin root is the pinyin profile directory, used exactly
 * as given; the model lives in its "advanced-models" directory. Model texts
 * are id, display name and version joined by TAB, without a line end. */

/* The download plan of the first release: id, display name, version, the
 * grammar file's address and size in bytes, the shape reranker file's
 * address and size, and the terms, joined by TAB. */
VELTO_MOBILE_API int32_t velto_mobile_advanced_model_plan(const char* catalog, uint64_t catalog_len, uint8_t* buffer,
                                                          uint64_t capacity, uint64_t* out_len);

/* Checks the two downloaded files against the first release, installs it
 * and returns its model text. A NULL file pointer with a non-zero length is
 * -1 ("高级模型文件为空") before anything is touched; a refused install is -6
 * and leaves the previous model installed. -3 means installed but the text
 * did not fit: installing the same files again answers it. */
VELTO_MOBILE_API int32_t velto_mobile_advanced_model_install(const char* pinyin_root, uint64_t pinyin_root_len,
                                                             const char* catalog, uint64_t catalog_len,
                                                             const uint8_t* grammar, uint64_t grammar_len,
                                                             const uint8_t* shape_rerank, uint64_t shape_rerank_len,
                                                             uint8_t* buffer, uint64_t capacity, uint64_t* out_len);

/* Removes the installed model and its files; nothing installed is 0. -6 when
 * the record cannot be deleted. Sessions already open keep their model. */
VELTO_MOBILE_API int32_t velto_mobile_advanced_model_remove(const char* pinyin_root, uint64_t pinyin_root_len);

/* The installed model's text, or the empty text when none is installed or
 * its record or files are unusable. Never -6. */
VELTO_MOBILE_API int32_t velto_mobile_advanced_model_status(const char* pinyin_root, uint64_t pinyin_root_len,
                                                            uint8_t* buffer, uint64_t capacity, uint64_t* out_len);

/* Input tables of a data root (the directory holding the profile roots
 * "pinyin" and "shape"); no session is needed. The shape tables live in
 * <data root>/shape/tables, listed by its catalog.toml. Writers take the
 * catalog's lock (catalog.lock beside it) from reading to saving. Failures:
 * -1 for a refused argument or table, -4 for a text that is not UTF-8, -5
 * when a file or the catalog cannot be read or written. */

/* One line per catalog row, in catalog order, six TAB-separated fields and
 * a LF: id, file (relative to the shape tables directory), display name,
 * "1" for a shape table the user imported or downloaded (else "0"), remote
 * id, remote version (both empty unless downloaded). No catalog: 0 and the
 * empty text. -3: the list is dropped; call again with out_len bytes. */
VELTO_MOBILE_API int32_t velto_mobile_list_tables(const char* root, uint64_t root_len, uint8_t* buffer,
                                                  uint64_t capacity, uint64_t* out_len);

/* Installs (or replaces, for the same remote id) a downloaded shape table
 * whose SHA-256, given in hexadecimal of either case, must match the bytes:
 * else -1 "校验失败：…". The id is "online-" + the remote id. */
VELTO_MOBILE_API int32_t velto_mobile_install_table(const char* root, uint64_t root_len, const char* remote_id,
                                                    uint64_t remote_id_len, const char* remote_version,
                                                    uint64_t remote_version_len, const char* display_name,
                                                    uint64_t display_name_len, const char* sha256,
                                                    uint64_t sha256_len, const uint8_t* table, uint64_t table_len);

/* Imports a table file the user chose: a Varive .mb (the name ends in .mb,
 * any case) as it is, a Rime dictionary or Bingling text converted into a
 * .mb of the shape tables directory used as template. Result: id, file,
 * display name, number of skipped source rows and notes on some of them,
 * TAB-separated, no line end. */
VELTO_MOBILE_API int32_t velto_mobile_import_shape_table(const char* root, uint64_t root_len, const char* source_name,
                                                         uint64_t source_name_len, const char* display_name,
                                                         uint64_t display_name_len, const uint8_t* table,
                                                         uint64_t table_len, uint8_t* buffer, uint64_t capacity,
                                                         uint64_t* out_len);

/* Imports an auxiliary-code table (at most 4 MiB) for double pinyin into the
 * pinyin profile root's tables directory. The buffer must hold at least 128
 * bytes (else -3 with out_len 128, nothing imported). Result: the stored
 * path relative to that directory ("auxiliary/<sha256>.tsv"), the number of
 * characters and of (character, code) pairs, TAB-separated. */
VELTO_MOBILE_API int32_t velto_mobile_import_auxiliary_table(const char* pinyin_root, uint64_t pinyin_root_len,
                                                             const uint8_t* table, uint64_t table_len, uint8_t* buffer,
                                                             uint64_t capacity, uint64_t* out_len);

/* Sets the display name of a catalog row (1-80 visible characters). */
VELTO_MOBILE_API int32_t velto_mobile_rename_table(const char* root, uint64_t root_len, const char* table_id,
                                                   uint64_t table_id_len, const char* display_name,
                                                   uint64_t display_name_len);

/* Removes a shape table the user imported or downloaded: its catalog row,
 * then its files. Tables shipped with the system are refused (-5). */
VELTO_MOBILE_API int32_t velto_mobile_remove_table(const char* root, uint64_t root_len, const char* table_id,
                                                   uint64_t table_id_len);

#ifdef __cplusplus
}
#endif

#endif /* VELTO_MOBILE_CORE_H */
