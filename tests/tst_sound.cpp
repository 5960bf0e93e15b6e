#include "platform/x11/x11_platform.h"

#include <QTest>
#include <dlfcn.h>

// The beep on X11 with a sound library that always fails (a stub found first
// through LD_LIBRARY_PATH): the library is tried once, then the X bell serves.
class TestSound : public QObject {
    Q_OBJECT
private slots:
    void failingSoundLibraryIsTriedOnce();
};

void TestSound::failingSoundLibraryIsTriedOnce()
{
    X11Platform platform;
    platform.messageBeep(); // loads the library
    void *library = dlopen("libcanberra.so.0", RTLD_NOW | RTLD_NOLOAD);
    QVERIFY2(library, "the sound library was not loaded");
    const auto *plays = static_cast<const int *>(dlsym(library, "stub_play_calls"));
    const auto *contexts = static_cast<const int *>(dlsym(library, "stub_contexts"));
    QVERIFY2(plays && contexts, "the real sound library was loaded, not the stub");

    for (int i = 0; i < 8; ++i)
        platform.messageBeep();
    QCOMPARE(*plays, 1);
    QCOMPARE(*contexts, 0); // released at the failure
    dlclose(library);
}

QTEST_MAIN(TestSound)
#include "tst_sound.moc"
