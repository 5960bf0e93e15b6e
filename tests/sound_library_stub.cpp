// Stands in for the sound theme library in tst_sound: every sound fails, as
// on a machine without a sound server, and the attempts are counted.

extern "C" {

int stub_play_calls = 0;
int stub_contexts = 0;

int ca_context_create(void **context)
{
    static int token;
    *context = &token;
    ++stub_contexts;
    return 0;
}

int ca_context_play(void *, unsigned, ...)
{
    ++stub_play_calls;
    return -1;
}

int ca_context_destroy(void *)
{
    --stub_contexts;
    return 0;
}
}
