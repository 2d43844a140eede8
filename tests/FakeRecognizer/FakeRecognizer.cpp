/* A stand-in for the native speech framework, scripted by each test through fake_* calls. It
 * checks what the binding must get right: zero-filled records of the declared sizes, the call
 * order, and handles freed session first. */
#include <cstdint>
#include <cstring>

extern "C" {

// Bounds the token table: fake_set_token ignores an index outside 0 to 511, and
// transcribe_get_token answers it with 99.
#define MAX_TOKENS 512

static const char *version = "0.2.3";
static const char *arch = "gigaam";
static const char *variant = "gigaam-v3-e2e-rnnt";
// Zero means success; a test sets another value to make the matching call fail.
static int32_t load_status, capability_status, session_status, run_status, token_status;
static int32_t sample_rate = 16000, timestamp_kind = 4, returned_kind = 4;
static int null_model, null_session;
static const char *full_text = "";
static int32_t token_count;
static struct
{
    int32_t id;
    int64_t start, end;
    const char *text;
} tokens[MAX_TOKENS];
static int models_open, sessions_open, bad_records, free_order_faults, last_threads, runs;
// Only the addresses matter: they serve as the non-null model and session handles.
static int model_token = 1, session_token = 2;

static int zeroed(const void *record, size_t size)
{
    const auto *bytes = static_cast<const unsigned char *>(record);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0)
            return 0;
    return 1;
}

// All state here is static and outlives a single test, so a test that needs the defaults must call
// this first. The tokens table keeps its old entries; only token_count goes back to zero.
void fake_reset(void)
{
    version = "0.2.3";
    arch = "gigaam";
    variant = "gigaam-v3-e2e-rnnt";
    load_status = capability_status = session_status = run_status = token_status = 0;
    sample_rate = 16000;
    timestamp_kind = returned_kind = 4;
    null_model = null_session = 0;
    full_text = "";
    token_count = 0;
    models_open = sessions_open = bad_records = free_order_faults = last_threads = runs = 0;
}
// Keeps the pointers without copying, so the strings must live until the last call that returns
// them.
void fake_set_strings(const char *v, const char *a, const char *var)
{
    version = v;
    arch = a;
    variant = var;
}
void fake_set_statuses(int32_t load, int32_t caps, int32_t session, int32_t run, int32_t token)
{
    load_status = load;
    capability_status = caps;
    session_status = session;
    run_status = run;
    token_status = token;
}
// The kind the model claims and the kind a run returns are set apart, so a test can make them
// disagree.
void fake_set_capabilities(int32_t rate, int32_t kind, int32_t returned)
{
    sample_rate = rate;
    timestamp_kind = kind;
    returned_kind = returned;
}
void fake_set_null_handles(int model, int session)
{
    null_model = model;
    null_session = session;
}
void fake_set_result(const char *text, int32_t count)
{
    full_text = text;
    token_count = count;
}
void fake_set_token(int32_t index, int32_t id, int64_t start_ms, int64_t end_ms, const char *text)
{
    if (index >= 0 && index < MAX_TOKENS) {
        tokens[index].id = id;
        tokens[index].start = start_ms;
        tokens[index].end = end_ms;
        tokens[index].text = text;
    }
}
int fake_counter(const char *name)
{
    if (!strcmp(name, "models"))
        return models_open;
    if (!strcmp(name, "sessions"))
        return sessions_open;
    if (!strcmp(name, "badRecords"))
        return bad_records;
    if (!strcmp(name, "freeOrder"))
        return free_order_faults;
    if (!strcmp(name, "threads"))
        return last_threads;
    if (!strcmp(name, "runs"))
        return runs;
    // An unknown name gives -1, which cannot be mistaken for a counter that is still zero.
    return -1;
}

const char *transcribe_version(void)
{
    return version;
}
void transcribe_model_load_params_init(void *params)
{
    if (!zeroed(params, 24))
        ++bad_records;
    // Fills the record with non-zero bytes once it has been checked. The binding must then clear
    // the field at offset 8 itself, or the load call reads 0x11111111 there and counts a bad
    // record.
    memset(params, 0x11, 24);
}
int32_t transcribe_model_load_file(const char *path, const void *params, void **model)
{
    (void)path;
    int32_t field;
    memcpy(&field, static_cast<const char *>(params) + 8, 4);
    if (field != 0)
        ++bad_records;
    // A failing load returns before *model is written or models_open is raised, so the caller has
    // no handle to free.
    if (load_status)
        return load_status;
    *model = null_model ? NULL : &model_token;
    if (*model)
        ++models_open;
    return 0;
}
const char *transcribe_model_arch_string(void *model)
{
    (void)model;
    return arch;
}
const char *transcribe_model_variant_string(void *model)
{
    (void)model;
    return variant;
}
void transcribe_capabilities_init(void *caps)
{
    if (!zeroed(caps, 56))
        ++bad_records;
}
int32_t transcribe_model_get_capabilities(void *model, void *caps)
{
    (void)model;
    // Both fields are written even when capability_status reports a failure, so the caller has to
    // look at the status and not at the record.
    memcpy(static_cast<char *>(caps) + 8, &sample_rate, 4);
    memcpy(static_cast<char *>(caps) + 24, &timestamp_kind, 4);
    return capability_status;
}
void transcribe_session_params_init(void *params)
{
    if (!zeroed(params, 20))
        ++bad_records;
}
int32_t transcribe_session_init(void *model, const void *params, void **session)
{
    (void)model;
    // Records the int at offset 8 before any failure is returned, so the "threads" counter holds
    // the last value asked for even when no session opens.
    memcpy(&last_threads, static_cast<const char *>(params) + 8, 4);
    if (session_status)
        return session_status;
    *session = null_session ? NULL : &session_token;
    if (*session)
        ++sessions_open;
    return 0;
}
void transcribe_run_params_init(void *params)
{
    if (!zeroed(params, 68))
        ++bad_records;
}
int32_t transcribe_run(void *session, const float *samples, int32_t count, const void *params)
{
    (void)session;
    (void)samples;
    (void)count;
    int32_t kind;
    // The int at offset 12 must be 4, whatever kinds the test has set for the capabilities or the
    // result.
    memcpy(&kind, static_cast<const char *>(params) + 12, 4);
    if (kind != 4)
        ++bad_records;
    ++runs;
    return run_status;
}
int32_t transcribe_returned_timestamp_kind(void *session)
{
    (void)session;
    return returned_kind;
}
const char *transcribe_full_text(void *session)
{
    (void)session;
    return full_text;
}
int32_t transcribe_n_tokens(void *session)
{
    (void)session;
    return token_count;
}
void transcribe_token_init(void *token)
{
    if (!zeroed(token, 48))
        ++bad_records;
}
int32_t transcribe_get_token(void *session, int32_t index, void *token)
{
    (void)session;
    if (token_status)
        return token_status;
    // The limit is the table size and not token_count, so asking past the announced count succeeds
    // with whatever the table holds.
    if (index < 0 || index >= MAX_TOKENS)
        return 99;
    // Fills only the id, the two times and the text pointer at their fixed offsets; other bytes
    // stay as the caller left them. The text is the test's own string, not a copy.
    memcpy(static_cast<char *>(token) + 8, &tokens[index].id, 4);
    memcpy(static_cast<char *>(token) + 16, &tokens[index].start, 8);
    memcpy(static_cast<char *>(token) + 24, &tokens[index].end, 8);
    memcpy(static_cast<char *>(token) + 40, &tokens[index].text, sizeof(const char *));
    return 0;
}
void transcribe_session_free(void *session)
{
    if (session)
        --sessions_open;
}
void transcribe_model_free(void *model)
{
    // A model freed while a session is open is a fault, even when the model handle is null.
    if (sessions_open > 0)
        ++free_order_faults;
    if (model)
        --models_open;
}

} // extern "C"
