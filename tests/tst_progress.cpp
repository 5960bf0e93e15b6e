// SPDX-License-Identifier: MIT
#include "Unit1.h"

#include <QTest>

// The progress text of the clock: a ten-mark bar for the overlay and a
// percentage for the title, counting up at work and down in a rest.
class TestProgress : public QObject {
    Q_OBJECT
private slots:
    void texts_data();
    void texts();
    void percentIsExactForEveryPeriod();
};

// Each row holds one total and current pair and the four texts expected for it: bar and
// percentage, first counting up, then reversed. In the upward bar the dots are the tenths already
// gone and stand on the left; the reversed bar has the same number of dots, on the right.
void TestProgress::texts_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("bar");
    QTest::addColumn<QString>("percent");
    QTest::addColumn<QString>("reversedBar");
    QTest::addColumn<QString>("reversedPercent");

    QTest::newRow("600/0") << 600 << 0 << "[||||||||||]"
                           << "[0 %]"
                           << "[||||||||||]"
                           << "[100 %]";
    QTest::newRow("600/1") << 600 << 1 << "[||||||||||]"
                           << "[0 %]"
                           << "[||||||||||]"
                           << "[100 %]";
    // 100 * 59 / 600 is 9.83, cut to 9. The reversed figure is 100 minus that cut number, 91, and
    // not the cut share of the 541 left, which would be 90. The two percentages thus add up to
    // 100.
    QTest::newRow("600/59") << 600 << 59 << "[||||||||||]"
                            << "[9 %]"
                            << "[||||||||||]"
                            << "[91 %]";
    // The first dot appears when a whole tenth is complete: 10 * 60 / 600 is 1, while 59 still
    // gives 0.
    QTest::newRow("600/60") << 600 << 60 << "[.|||||||||]"
                            << "[10 %]"
                            << "[|||||||||.]"
                            << "[90 %]";
    QTest::newRow("600/299") << 600 << 299 << "[....||||||]"
                             << "[49 %]"
                             << "[||||||....]"
                             << "[51 %]";
    QTest::newRow("600/300") << 600 << 300 << "[.....|||||]"
                             << "[50 %]"
                             << "[|||||.....]"
                             << "[50 %]";
    QTest::newRow("600/599") << 600 << 599 << "[.........|]"
                             << "[99 %]"
                             << "[|.........]"
                             << "[1 %]";
    QTest::newRow("600/600") << 600 << 600 << "[..........]"
                             << "[100 %]"
                             << "[..........]"
                             << "[0 %]";
    // Exactly 53 % and 59 %: no floating-point artefact may show 52 % or 58 %.
    QTest::newRow("300/159") << 300 << 159 << "[.....|||||]"
                             << "[53 %]"
                             << "[|||||.....]"
                             << "[47 %]";
    QTest::newRow("300/177") << 300 << 177 << "[.....|||||]"
                             << "[59 %]"
                             << "[|||||.....]"
                             << "[41 %]";
    // In double arithmetic 87 / 300 * 100 comes to 28.999999999999996, which would be cut to 28.
    QTest::newRow("300/87") << 300 << 87 << "[..||||||||]"
                            << "[29 %]"
                            << "[||||||||..]"
                            << "[71 %]";
    QTest::newRow("900/899 last work tick") << 900 << 899 << "[.........|]"
                                            << "[99 %]"
                                            << "[|.........]"
                                            << "[1 %]";
    QTest::newRow("180/18") << 180 << 18 << "[.|||||||||]"
                            << "[10 %]"
                            << "[|||||||||.]"
                            << "[90 %]";
    // Beyond the callers' range the number is not clamped.
    QTest::newRow("600/660 over") << 600 << 660 << "[..........]"
                                  << "[110 %]"
                                  << "[..........]"
                                  << "[-10 %]";
    // A negative total with a current above zero makes a negative ratio, and all four texts shrink
    // to the bare brackets. With current at 0 the ratio is 0, so the next row expects the ordinary
    // starting texts.
    QTest::newRow("-60/6 negative") << -60 << 6 << "[]"
                                    << "[]"
                                    << "[]"
                                    << "[]";
    QTest::newRow("-60/0") << -60 << 0 << "[||||||||||]"
                           << "[0 %]"
                           << "[||||||||||]"
                           << "[100 %]";
    // With a total of zero there is no ratio to form, so the brackets stay empty whatever current
    // is.
    QTest::newRow("0/0 no period") << 0 << 0 << "[]"
                                   << "[]"
                                   << "[]"
                                   << "[]";
    QTest::newRow("0/5 no period") << 0 << 5 << "[]"
                                   << "[]"
                                   << "[]"
                                   << "[]";
    // 100 * 2147483647 does not fit in 32 bits, so the product needs a wider type. The bar stops
    // at ten dots while the percentage runs on; reversed it is 100 - 214748364700.
    QTest::newRow("extremes") << 1 << 2147483647 << "[..........]"
                              << "[214748364700 %]"
                              << "[..........]"
                              << "[-214748364600 %]";
}

void TestProgress::texts()
{
    QFETCH(int, total);
    QFETCH(int, current);
    // The third argument reverses the count, the fourth picks the percentage instead of the bar.
    // QTEST leaves the function at the first mismatch, so later texts of that row go unchecked.
    QTEST(TeyesForm::getStrProgressBar(total, current, false, false), "bar");
    QTEST(TeyesForm::getStrProgressBar(total, current, false, true), "percent");
    QTEST(TeyesForm::getStrProgressBar(total, current, true, false), "reversedBar");
    QTEST(TeyesForm::getStrProgressBar(total, current, true, true), "reversedPercent");
}

// Every period the dialog allows, every second of it: the percentage is the
// whole part of the exact ratio, and the bar has the whole tenths.
void TestProgress::percentIsExactForEveryPeriod()
{
    for (int total = 60; total <= 3600; total += 60) {
        for (int current = 0; current <= total; ++current) {
            // Integer division cuts towards zero and gives the exact whole part; the largest
            // product, 100 * 3600, fits easily in an int.
            const int p = 100 * current / total;
            const int tenths = 10 * current / total;
            const QString expected = QStringLiteral("[%1 %]").arg(p);
            if (TeyesForm::getStrProgressBar(total, current, false, true) != expected)
                QFAIL(qPrintable(QStringLiteral("%1 of %2").arg(current).arg(total)));
            const QString bar = TeyesForm::getStrProgressBar(total, current, false, false);
            // Twelve characters are ten marks and two brackets. Only the number of dots is checked
            // here; their place is pinned by the rows of texts_data.
            if (bar.count(QLatin1Char('.')) != tenths || bar.size() != 12)
                QFAIL(qPrintable(QStringLiteral("bar %1 of %2: %3").arg(current).arg(total).arg(bar)));
        }
    }
}

// No GUI application is created: the tests call only a static function and need no form or
// display.
QTEST_GUILESS_MAIN(TestProgress)
#include "tst_progress.moc"
