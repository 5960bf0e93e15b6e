// SPDX-License-Identifier: MIT
#include "Unit1.h"

#include "Unit2.h"
#include "application.h"
#include "colors.h"
#include "platform/platform.h"
#include "settings_file.h"
#include "settings_path.h"
#include "settings_text.h"
#include "tray_host_watcher.h"
#include "unit_about.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSpinBox>
#include <QtMath>
#include <QSystemTrayIcon>
#include <algorithm>
#include <optional>

CycleState Cycle;
TeyesForm *eyesForm = nullptr;
QList<QByteArray> SettingsList;
QString SettingsFile;
// NOCTIVO_WEB_ADDRESS in CMakeLists.txt
const QString WebAddress = QStringLiteral(NOCTIVO_WEB_ADDRESS);

QString AddMinCaption(int32_t addMin)
{
    return QStringLiteral("Add %1 (minutes)").arg(addMin);
}

QRect OverlayArea(const QRect &monitor, const QRect &workArea)
{
    const QRect free = workArea & monitor;
    return QRect(monitor.topLeft(), QPoint(monitor.right(), free.isEmpty() ? monitor.bottom() : free.bottom()));
}

namespace {

// The pictures are decoded when the menu first opens: most starts never open it.
const char *const PictureProperty = "picture";

QAction *addItem(QMenu *menu, const char *name, const QString &caption, const char *icon)
{
    QAction *action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    action->setProperty(PictureProperty, QByteArray(icon));
    return action;
}

void loadPictures(QMenu *menu)
{
    for (QAction *action : menu->actions()) {
        const QByteArray picture = action->property(PictureProperty).toByteArray();
        if (!picture.isEmpty() && action->icon().isNull())
            action->setIcon(Application::Picture(picture.constData()));
    }
}

QAction *addSeparator(QMenu *menu, const char *name)
{
    QAction *action = menu->addSeparator();
    action->setObjectName(QLatin1String(name));
    return action;
}

} // namespace

// ---- Layout and life cycle ----

TeyesForm::TeyesForm(QWidget *parent) : QWidget(parent)
{
    eyesForm = this;
    setObjectName(QStringLiteral("eyesForm"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(AppName);
    setGeometry(293, 147, 320, 240);
    // Where the veil's strength is the alpha of every pixel it paints (see
    // paintEvent), the window needs an alpha channel (on X11 a 32-bit
    // visual); elsewhere the platform gives the strength to the compositor.
    if (platform().veilPainting() == VeilPainting::AtStrength)
        setAttribute(Qt::WA_TranslucentBackground);
    setColor(4210688);

    Timer_fade.OnTimer = [this] { Timer_fadeTimer(&Timer_fade); };
    TimerForm.OnTimer = [this] { TimerFormTimer(&TimerForm); };

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    SettingsItem = addItem(PopupMenu1, "SettingsItem", QStringLiteral("Settings"), "settings");
    MenuItem2 = addSeparator(PopupMenu1, "MenuItem2");
    AddMinItem = addItem(PopupMenu1, "AddMinItem", AddMinCaption(1), "add");
    AddMinItem->setEnabled(false);
    ChangeStateItem = addItem(PopupMenu1, "ChangeStateItem", QStringLiteral("Change State"), "change");
    ResetStateItem = addItem(PopupMenu1, "ResetStateItem", QStringLiteral("Reset State"), "reset");
    MenuItem1 = addSeparator(PopupMenu1, "MenuItem1");
    AboutItem = addItem(PopupMenu1, "AboutItem", QStringLiteral("About"), "about");
    QuitItem = addItem(PopupMenu1, "QuitItem", QStringLiteral("Quit"), "quit");

    const auto bind = [this](QAction *item, void (TeyesForm::*handler)(QObject *)) {
        connect(item, &QAction::triggered, this, [this, item, handler] { Guarded([&] { (this->*handler)(item); }); });
    };
    bind(SettingsItem, &TeyesForm::SettingsItemClick);
    bind(AddMinItem, &TeyesForm::AddMinItemClick);
    bind(ChangeStateItem, &TeyesForm::ChangeStateItemClick);
    bind(ResetStateItem, &TeyesForm::ResetStateItemClick);
    bind(AboutItem, &TeyesForm::AboutItemClick);
    bind(QuitItem, &TeyesForm::QuitItemClick);

    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { loadPictures(PopupMenu1); });

    // The session bus only where the tray can be nothing but a
    // StatusNotifierItem: elsewhere Qt connects to it by itself if it must.
    const bool statusNotifierOnly = platform().trayIsStatusNotifierOnly();
    m_trayHost = new TrayHostWatcher(
        statusNotifierOnly, statusNotifierOnly ? QDBusConnection::sessionBus() : QDBusConnection(QString()), this);
    connect(m_trayHost, &TrayHostWatcher::hostRegistered, this, [this] { Guarded([this] { createTrayIcon(); }); });
    connect(m_trayHost, &TrayHostWatcher::hostLeft, this, &TeyesForm::trayMayHaveChanged);
    connect(&platform(), &Platform::trayHostChanged, this, &TeyesForm::trayMayHaveChanged);
    if (m_trayHost->mayCreateIcon())
        createTrayIcon();

    // After the tray icon: a label's first text wakes Qt's accessibility
    // bridge, whose questions on the session bus would come before the
    // icon's request to dock.
    Label1 = new QLabel(QStringLiteral("||||||||||"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont font(QStringLiteral("Courier New"));
    font.setPixelSize(37);
    font.setBold(true);
    font.setFixedPitch(true);
    font.setStyleHint(QFont::TypeWriter, QFont::PreferDefault);
    Label1->setFont(font);
    // The layout's size: measuring the text would load the fonts before the
    // first show. The first caption sizes the label to its text.
    Label1->setGeometry(56, 56, 221, 42);
    // The form paints the label's text itself, with the veil's alpha; the
    // label paints nothing, not even a background, and its changes reach the
    // screen through the veil.
    Label1->installEventFilter(this);
    Label1->setAttribute(Qt::WA_NoSystemBackground);
    Label1->setUpdatesEnabled(false);
    applyLabelColor();

    connect(&platform(), &Platform::compositorChanged, this, [this] {
        followPlatformPainting();
        update();
        showVeil();
    });
    connect(&platform(), &Platform::veilScaleChanged, this, [this] { showVeil(); });

    FormCreate(this);
    // Minimising the application hides the overlay with the rest of it;
    // these run after FormCreate's handlers, which keep AppVisible.
    Application::AddOnMinimizeHandler([this] { showVeil(); });
    Application::AddOnRestoreHandler([this] { showVeil(); });
}

TeyesForm::~TeyesForm()
{
    FormDestroy(this);
    if (eyesForm == this)
        eyesForm = nullptr;
}

void TeyesForm::FormCreate(QObject *)
{
    setWindowTitle(AppName);
    SettingsList.clear();
    setTrayToolTip(AppName);
    SettingsFile = settingsPathFor(QFileInfo(QCoreApplication::applicationFilePath()).absolutePath(),
                                   AppName + QStringLiteral(".settings"));
    Application::AddOnMinimizeHandler([this] { AppMinimize(); });
    Application::AddOnRestoreHandler([this] { AppRestore(); });
}

void TeyesForm::FormShow(QObject *)
{
    if (Tag != 0)
        return;
    setFormStyle(fsNormal);
    setFormSize();
    // A settings file that cannot be read is reported, and the overlay still
    // becomes click-through and the clock still starts: otherwise an
    // invisible window would swallow every click for the rest of the run.
    Guarded([this] { LoadSettings(); });
    platform().setOverlayStyle(this);
    followPlatformPainting();
    TimerForm.setEnabled(true);
}

void TeyesForm::FormDestroy(QObject *)
{
    SettingsList.clear();
}

// The overlay shows no earlier than with its style, after FormShow.
void TeyesForm::Show()
{
    Guarded([this] { FormShow(this); });
    m_shown = true;
    showVeil();
}

void TeyesForm::Hide()
{
    m_shown = false;
    showVeil();
}

void TeyesForm::closeEvent(QCloseEvent *event)
{
    // The main window's close ends the application.
    event->accept();
    Application::Quit();
}

Veil TeyesForm::buildVeil()
{
    Veil veil;
    veil.color = palette().color(QPalette::Window);
    veil.strength = m_alpha;
    veil.onTop = m_formStyle == fsSystemStayOnTop;
    veil.shown = m_shown && Cycle.AppVisible;
    veil.labelText = Label1->text();
    veil.labelColor = Label1->palette().color(QPalette::WindowText);
    veil.labelArea = Label1->geometry();
    // Drawn only for a platform that shows the label itself and only while
    // the veil shows: at work the text changes every second unseen.
    if (m_alpha > 0 && platform().veilPainting() == VeilPainting::None) {
        veil.scale = platform().veilScale(this);
        veil.label = labelPicture(veil.scale);
    }
    return veil;
}

// Before the label exists (the colour is set first) there is nothing to show.
void TeyesForm::showVeil()
{
    if (Label1)
        platform().showVeil(this, buildVeil());
}

// The label's rectangle as paintEvent paints it at full strength, made anew
// only with a new text, colour, size or scale.
QImage TeyesForm::labelPicture(qreal scale)
{
    const LabelPictureKey key{Label1->text(), palette().color(QPalette::Window),
                              Label1->palette().color(QPalette::WindowText), Label1->size(), scale};
    if (key == m_labelPictureKey && !m_labelPicture.isNull())
        return m_labelPicture;
    const QSize pixels(qCeil(key.size.width() * scale), qCeil(key.size.height() * scale));
    QImage picture(pixels, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(scale);
    picture.fill(key.color);
    {
        QPainter painter(&picture);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setPen(key.textColor);
        painter.setFont(Label1->font());
        painter.drawText(QRect(QPoint(), key.size), int(Label1->alignment()), key.text);
    }
    m_labelPicture = picture;
    m_labelPictureKey = key;
    return picture;
}

// Where the platform shows the veil itself, Qt paints nothing of the window.
void TeyesForm::followPlatformPainting()
{
    const bool byPlatform = platform().veilPainting() == VeilPainting::None;
    if (byPlatform == testAttribute(Qt::WA_PaintOnScreen))
        return;
    setAttribute(Qt::WA_PaintOnScreen, byPlatform);
    setAttribute(Qt::WA_NoSystemBackground, byPlatform);
}

// Premultiplied: the colour at the veil's alpha, then the label's text in the
// same mode, which with antialiasing gives exactly alpha * (text over colour).
// Without a compositor the veil shows at full strength.
void TeyesForm::paintEvent(QPaintEvent *)
{
    // Shown by the platform from the veil's picture (X11 with the window's
    // background filled by the X server): nothing to do here.
    const VeilPainting painting = platform().veilPainting();
    if (painting == VeilPainting::None || testAttribute(Qt::WA_PaintOnScreen))
        return;
    const int alpha = painting == VeilPainting::AtStrength ? m_alpha : 255;
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    QColor colour = palette().color(QPalette::Window);
    colour.setAlpha(alpha);
    painter.fillRect(rect(), colour);
    QColor text = Label1->palette().color(QPalette::WindowText);
    text.setAlpha(alpha);
    painter.setPen(text);
    painter.setFont(Label1->font());
    painter.drawText(Label1->geometry(), int(Label1->alignment()), Label1->text());
}

QPaintEngine *TeyesForm::paintEngine() const
{
    return testAttribute(Qt::WA_PaintOnScreen) ? nullptr : QWidget::paintEngine();
}

bool TeyesForm::eventFilter(QObject *watched, QEvent *event)
{
    return watched == Label1 && event->type() == QEvent::Paint;
}

// Where the application has no window of its own in the taskbar, the tray
// icon's tooltip carries the progress. The D-Bus tray puts the whole text
// into the tooltip's title: its first line stays the application's name.
void TeyesForm::showTitle(const QString &title)
{
    Application::SetTitle(title);
    if (platform().hasTaskbarEntry())
        return;
    setTrayToolTip(AppName + QLatin1Char('\n') + title);
}

void TeyesForm::showProgress(bool rest, const QString &percent)
{
    const Progress progress{rest, percent};
    if (progress == m_progress)
        return;
    m_progress = progress;
    emit progressChanged();
}

// Made once a place for the icon exists, and made anew when the desktop's
// tray host registers again; the old icon leaves before the new one comes,
// so that the tray never shows two.
void TeyesForm::createTrayIcon()
{
    delete TrayIconUmbrix;
    TrayIconUmbrix = new QSystemTrayIcon(Application::Picture("tray"), this);
    TrayIconUmbrix->setObjectName(QStringLiteral("TrayIconUmbrix"));
    TrayIconUmbrix->setContextMenu(PopupMenu1);
    TrayIconUmbrix->setToolTip(m_trayToolTip);
    TrayIconUmbrix->show();
    emit trayMayHaveChanged();
}

void TeyesForm::setTrayToolTip(const QString &tip)
{
    if (tip == m_trayToolTip)
        return;
    m_trayToolTip = tip;
    if (TrayIconUmbrix)
        TrayIconUmbrix->setToolTip(tip);
}

// ---- Properties ----

void TeyesForm::setAlphaBlendValue(int value)
{
    value = std::clamp(value, 0, 255);
    if (value == m_alpha)
        return;
    m_alpha = value;
    showVeil();
}

void TeyesForm::setFormStyle(TFormStyle style)
{
    if (style == m_formStyle)
        return;
    m_formStyle = style;
    showVeil();
}

void TeyesForm::setColor(int32_t color)
{
    m_color = color;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, colors::toQColor(color, QApplication::palette()));
    setPalette(pal);
    showVeil();
}

void TeyesForm::applyLabelColor()
{
    m_labelColor = colors::labelColorFor(m_color, QApplication::palette());
    QPalette pal = Label1->palette();
    pal.setColor(QPalette::WindowText, colors::fromBgr(m_labelColor));
    Label1->setPalette(pal);
    showVeil();
}

void TeyesForm::setLabelCaption(const QString &text)
{
    if (text == Label1->text())
        return;
    Label1->setText(text);
    Label1->adjustSize();
    showVeil();
}

// ---- The one-second clock ----

void TeyesForm::TimerFormTimer(QObject *)
{
    if (Cycle.FirstStart)
        SettingsItemClick(SettingsItem);

    if (!Cycle.IsRelax) {
        const int32_t W = Cycle.RepeatPerMin * 60;
        const QString percent = getStrProgressBar(W, Cycle.WorkSec, false, true);
        if (Cycle.AppVisible) {
            setLabelCaption(getStrProgressBar(W, Cycle.WorkSec, false, false));
            showTitle(percent);
        } else {
            showTitle(QStringLiteral("[hidden] -") + AppName);
        }
        showProgress(false, percent);
        ++Cycle.WorkSec;
        // Equality, as the period always starts below W.
        if (Cycle.WorkSec == W) {
            Cycle.IsRelax = true;
            Cycle.RelaxSec = 0;
        }
    } else {
        const int32_t R = Cycle.TimeoutMin * 60;
        if (Cycle.RelaxSec == 0)
            setFormSize();
        const QString percent = getStrProgressBar(R, Cycle.RelaxSec, true, true);
        if (Cycle.AppVisible) {
            setLabelCaption(getStrProgressBar(R, Cycle.RelaxSec, true, false));
            showTitle(percent);
        } else {
            showTitle(QStringLiteral("[hidden] -") + AppName);
        }
        showProgress(true, percent);
        // Fires on the first rest tick and once more on the first tick after
        // the fade-in; that second fade-in ends at its first step.
        if (Cycle.RelaxSec == 0 && !Timer_fade.Enabled()) {
            AddMinItem->setEnabled(true);
            setFormStyle(fsSystemStayOnTop);
            Timer_fade.setInterval(200);
            Timer_fade.OnTimer = [this] { fadeFormToRelax(&Timer_fade); };
            Timer_fade.setEnabled(true);
        }
        if (Cycle.RelaxSec >= R) {
            Cycle.RelaxCounting = false;
            if (!Timer_fade.Enabled()) {
                Timer_fade.OnTimer = nullptr;
                Timer_fade.setInterval(100);
                Timer_fade.OnTimer = [this] { fadeFormToWork(&Timer_fade); };
                Timer_fade.setEnabled(true);
            }
        }
        if (Cycle.RelaxCounting)
            ++Cycle.RelaxSec;
    }
}

QString TeyesForm::getStrProgressBar(int32_t total, int32_t current, bool reverse, bool percent)
{
    if (total == 0)
        return QStringLiteral("[]");
    // Exact integer arithmetic, truncated toward zero.
    const int64_t factor = percent ? 100 : 10;
    const int64_t v = factor * int64_t(current) / int64_t(total);
    QString inner;
    if (v >= 0) {
        if (percent) {
            inner = QString::number(reverse ? 100 - v : v) + QStringLiteral(" %");
        } else {
            inner.reserve(10);
            for (int i = 1; i <= 10; ++i) {
                const bool passed = reverse ? i > 10 - v : i <= v;
                inner += QLatin1Char(passed ? '.' : '|');
            }
        }
    }
    return QLatin1Char('[') + inner + QLatin1Char(']');
}

// ---- The overlay and its fades ----

// The fade timer's handler as the form builds it. The clock gives the timer
// fadeFormToRelax or fadeFormToWork before each start, so this one never
// runs and has nothing to do.
void TeyesForm::Timer_fadeTimer(QObject *)
{}

void TeyesForm::setFormSize()
{
    setGeometry(OverlayArea(platform().primaryMonitor(), platform().primaryWorkArea()));
}

void TeyesForm::fadeFormToRelax(QObject *)
{
    const int v = AlphaBlendValue() + 2;
    if (v < MaxAlphaBlend) {
        setAlphaBlendValue(v);
        return;
    }
    Timer_fade.setEnabled(false);
    setAlphaBlendValue(MaxAlphaBlend);
    AddMinItem->setEnabled(false);
    Cycle.RelaxCounting = true;
}

void TeyesForm::fadeFormToWork(QObject *)
{
    const int a = AlphaBlendValue();
    setAlphaBlendValue(a <= 5 ? 0 : a - 5);
    if (AlphaBlendValue() != 0)
        return;
    Timer_fade.setEnabled(false);
    Cycle.IsRelax = false;
    Cycle.WorkSec = 0;
    const Platform::WindowId h = platform().foregroundWindow();
    setFormStyle(fsNormal); // out of the top-most band; the overlay never has a frame
    platform().bringWindowToTop(h);
    Cycle.RelaxCounting = false;
    SignalToWork();
}

void TeyesForm::SignalToWork()
{
    if (!Cycle.AppVisible)
        return;
    platform().messageBeep();
    platform().sleep(100);
    platform().messageBeep();
    platform().sleep(100);
    platform().messageBeep();
}

// ---- The settings file ----

namespace {

const QByteArray &lineAt(int index)
{
    if (index >= SettingsList.size())
        throw EError(QStringLiteral("List index (%1) out of bounds").arg(index));
    return SettingsList.at(index);
}

// Values outside the dialog's ranges can come only from an edited file; the
// clock divides by them, so they are brought into range as they are read.
int32_t minutes(int index, int32_t low, int32_t high)
{
    return std::clamp(settings_text::strToInt(lineAt(index)), low, high);
}

QString quoted(const QString &path)
{
    return QLatin1Char('"') + EscapeInvisible(path) + QLatin1Char('"');
}

bool settingsShowing()
{
    return FormSettings && FormSettings->Showing();
}

} // namespace

void TeyesForm::LoadSettings()
{
    Tag = 1;
    applyLabelColor();
    SettingsList.clear();
    removeSettingsLeftovers(SettingsFile);
    SettingsFileReader file(SettingsFile, QStringLiteral("Unable to open file ") + quoted(SettingsFile));
    // Lines are read as the steps need them, so a line that fails stops the
    // reading there.
    const auto has = [&](int index) {
        while (SettingsList.size() <= index) {
            std::optional<QByteArray> line = file.next();
            if (!line)
                return false;
            SettingsList.append(std::move(*line));
        }
        return true;
    };

    if (!has(0))
        return;
    Cycle.FirstStart = false;
    setColor(colors::stringToColor(lineAt(0)));
    applyLabelColor();
    has(1);
    Cycle.RepeatPerMin = minutes(1, 1, 60);
    has(2);
    Cycle.TimeoutMin = minutes(2, 1, 30);
    if (has(3))
        Cycle.AddMin = minutes(3, 1, 5);
    AddMinItem->setText(AddMinCaption(Cycle.AddMin));
}

void TeyesForm::SaveSettings()
{
    const QString failure = QStringLiteral("Unable to create file ") + quoted(SettingsFile);
    // The configuration folder is made on the first save that needs it; a
    // folder beside the program is never made, it is there or it is wrong.
    const QString folder = QFileInfo(SettingsFile).absolutePath();
    if (folder == settingsConfigDir() && !makePrivateDir(folder))
        throw EError(failure);
    // The drive that holds the file; a failed query is reported rather than
    // skipped, so that a choice is never lost while it looks saved.
    if (!settingsDriveKnown(folder))
        throw EError(failure);

    SettingsList = {colors::colorToString(Color()), QByteArray::number(Cycle.RepeatPerMin),
                    QByteArray::number(Cycle.TimeoutMin), QByteArray::number(Cycle.AddMin)};
    QByteArray bytes;
    for (const QByteArray &line : std::as_const(SettingsList))
        bytes += line + "\r\n";
    // Written beside the old file and renamed over it, or not at all: a
    // crash, a kill or a full disk never leaves a torn file.
    if (!replaceSettingsFile(SettingsFile, bytes))
        throw EError(failure);
}

// ---- Commands ----

void TeyesForm::SettingsItemClick(QObject *)
{
    if (!FormSettings)
        return;
    // An open dialog may lie behind other windows: it comes forward, as
    // About does, rather than leave the command without a visible effect.
    if (FormSettings->Showing()) {
        FormSettings->raise();
        FormSettings->activateWindow();
        return;
    }
    bool wasFading = Timer_fade.Enabled();
    Cycle.FirstStart = false;
    if (wasFading)
        Timer_fade.setEnabled(false);
    TimerForm.setEnabled(false);
    Hide();

    FormSettings->AppImage->setPixmap(Application::Icon().pixmap(QSize(32, 32), FormSettings->devicePixelRatioF()));
    FormSettings->SpinAddMin->setValue(Cycle.AddMin);
    FormSettings->LabelAppName->setText(AppName);
    FormSettings->ColorBackground->setButtonColor(Color());
    FormSettings->SpinRepeatPerMin->setValue(Cycle.RepeatPerMin);
    FormSettings->SpinTimeoutMin->setValue(Cycle.TimeoutMin);

    std::exception_ptr saveError;
    if (FormSettings->ShowModal() != 2) {
        setFormStyle(fsNormal); // out of the top-most band; the overlay never has a frame
        wasFading = false;
        setColor(FormSettings->ColorBackground->ButtonColor());
        applyLabelColor();
        Cycle.RepeatPerMin = FormSettings->SpinRepeatPerMin->value();
        Cycle.TimeoutMin = FormSettings->SpinTimeoutMin->value();
        Cycle.AddMin = FormSettings->SpinAddMin->value();
        AddMinItem->setText(AddMinCaption(Cycle.AddMin));
        // A fresh working period: Add, enabled if the dialog opened during a
        // fade-in, would be offered at work and do nothing.
        AddMinItem->setEnabled(false);
        Cycle.IsRelax = false;
        Cycle.WorkSec = 0;
        Cycle.RelaxSec = 0;
        setAlphaBlendValue(0);
        Cycle.RelaxCounting = false;
        // A failed save is reported after the cycle runs again: it must not
        // leave the clock stopped and the overlay hidden.
        try {
            SaveSettings();
        } catch (...) {
            saveError = std::current_exception();
        }
    }
    TimerForm.setEnabled(true);
    if (wasFading) {
        Timer_fade.setEnabled(true);
        setFormStyle(fsSystemStayOnTop);
    }
    Show();
    if (saveError)
        std::rethrow_exception(saveError);
}

// Add waits for the settings dialog too: a Cancel there resumes the fade it
// interrupted, which after an Add would run the veil in at work.
void TeyesForm::AddMinItemClick(QObject *)
{
    if (!Cycle.IsRelax || settingsShowing())
        return;
    AddMinItem->setEnabled(false);
    TimerForm.setEnabled(false);
    Timer_fade.setEnabled(false);
    Cycle.IsRelax = false;
    Cycle.RelaxSec = 0;
    Cycle.RelaxCounting = false;
    setFormStyle(fsNormal);
    setAlphaBlendValue(0);
    Cycle.WorkSec = std::max(0, Cycle.RepeatPerMin * 60 - Cycle.AddMin * 60);
    TimerForm.setEnabled(true);
}

// Change State and Reset State test for the settings dialog before they touch
// anything: clearing RelaxCounting first could freeze a rest under a full veil
// once the dialog is cancelled.
void TeyesForm::ChangeStateItemClick(QObject *)
{
    if (settingsShowing())
        return;
    Cycle.RelaxCounting = false;
    AddMinItem->setEnabled(false);
    setFormSize();
    TimerForm.setEnabled(false);
    Timer_fade.setEnabled(false);
    setAlphaBlendValue(0);
    if (!Cycle.IsRelax) {
        Cycle.IsRelax = true;
        Cycle.RelaxSec = 0;
        setFormStyle(fsSystemStayOnTop);
    } else {
        Cycle.IsRelax = false;
        Cycle.WorkSec = 0;
        setFormStyle(fsNormal);
    }
    TimerForm.setEnabled(true);
}

void TeyesForm::ResetStateItemClick(QObject *)
{
    if (settingsShowing())
        return;
    Cycle.RelaxCounting = false;
    AddMinItem->setEnabled(false);
    setFormSize();
    Timer_fade.setEnabled(false);
    TimerForm.setEnabled(false);
    setAlphaBlendValue(0);
    if (!Cycle.IsRelax) {
        Cycle.WorkSec = 0;
        setFormStyle(fsNormal);
    } else {
        Cycle.RelaxSec = 0;
        setFormStyle(fsSystemStayOnTop);
    }
    TimerForm.setEnabled(true);
}

void TeyesForm::AboutItemClick(QObject *)
{
    if (!FormAbout)
        return;
    // Showing an open dialog modally once more would fail; bring it forward.
    if (FormAbout->isVisible()) {
        FormAbout->raise();
        FormAbout->activateWindow();
        return;
    }
    FormAbout->Label1->setText(AppName);
    FormAbout->Image1->setPixmap(Application::Icon().pixmap(QSize(32, 32), FormAbout->devicePixelRatioF()));
    FormAbout->Label5->setText(WebAddress);
    FormAbout->ShowModal();
}

void TeyesForm::QuitItemClick(QObject *)
{
    close();
}

void TeyesForm::AppMinimize()
{
    Cycle.AppVisible = false;
    SettingsItem->setEnabled(false);
    ChangeStateItem->setEnabled(false);
    ResetStateItem->setEnabled(false);
}

void TeyesForm::AppRestore()
{
    Cycle.AppVisible = true;
    SettingsItem->setEnabled(true);
    ChangeStateItem->setEnabled(true);
    ResetStateItem->setEnabled(true);
}

bool TeyesForm::TrayIconShown() const
{
    if (!TrayIconUmbrix)
        return false;
    // Where the tray can only be a StatusNotifierItem, the watcher follows
    // hosts that come and go; elsewhere Qt asks the desktop afresh.
    if (platform().trayIsStatusNotifierOnly())
        return m_trayHost->hostPresent();
    return QSystemTrayIcon::isSystemTrayAvailable();
}
