// SPDX-License-Identifier: MIT
#pragma once

#include "cycle_state.h"
#include "platform/platform.h"
#include "timer.h"

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QWidget>
#include <cstdint>

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class TrayHostWatcher;

enum TFormStyle { fsNormal = 0, fsSystemStayOnTop = 5 };

// The main window: the overlay of the rest cycle and the owner of the tray
// icon. Its handlers (FormShow, TimerFormTimer, SettingsItemClick...) are
// called by the event loop and by the tests alike; the order of their steps
// matters, as they share the cycle's state.
class TeyesForm : public QWidget {
    Q_OBJECT
public:
    // Loads the layout, then runs FormCreate.
    explicit TeyesForm(QWidget *parent = nullptr);
    ~TeyesForm() override;

    // Layout components.
    QLabel *Label1 = nullptr;
    TTimer TimerForm{1000};
    TTimer Timer_fade{200};
    // Null while the desktop has no place for it yet (see TrayHostWatcher).
    QSystemTrayIcon *TrayIconUmbrix = nullptr;
    QMenu *PopupMenu1;
    QAction *SettingsItem;
    QAction *MenuItem2;
    QAction *AddMinItem;
    QAction *ChangeStateItem;
    QAction *ResetStateItem;
    QAction *MenuItem1;
    QAction *AboutItem;
    QAction *QuitItem;

    // Properties. Setting the value a property already has does nothing.
    int AlphaBlendValue() const { return m_alpha; }
    void setAlphaBlendValue(int value);
    TFormStyle FormStyle() const { return m_formStyle; }
    void setFormStyle(TFormStyle style);
    int32_t Color() const { return m_color; }
    void setColor(int32_t color);
    int32_t LabelFontColor() const { return m_labelColor; }
    int Tag = 0;

    // Shows the window as the application does: FormShow first, then the map.
    void Show();
    void Hide();
    bool Visible() const { return m_shown; }

    // Life cycle.
    void FormCreate(QObject *Sender);
    void FormShow(QObject *Sender);
    void FormDestroy(QObject *Sender);

    // The one-second clock and the fades.
    void TimerFormTimer(QObject *Sender);
    void Timer_fadeTimer(QObject *Sender);
    void fadeFormToRelax(QObject *Sender);
    void fadeFormToWork(QObject *Sender);
    void SignalToWork();
    void setFormSize();
    static QString getStrProgressBar(int32_t total, int32_t current, bool reverse, bool percent);

    // The settings file.
    void LoadSettings();
    void SaveSettings();

    // Tray commands and minimised mode.
    void SettingsItemClick(QObject *Sender);
    void AddMinItemClick(QObject *Sender);
    void ChangeStateItemClick(QObject *Sender);
    void ResetStateItemClick(QObject *Sender);
    void AboutItemClick(QObject *Sender);
    void QuitItemClick(QObject *Sender);
    void AppMinimize();
    void AppRestore();

    // Whether the desktop shows the tray icon: made, and a tray host there.
    bool TrayIconShown() const;

    // The period that the clock last wrote into the title, and its
    // percentage as the title shows it ("[42 %]"), also while minimised,
    // when the title hides it. Before the first tick: work at "[0 %]", the
    // period that the first tick begins. A command changes the state at
    // once, the title only at the next tick: this follows the title, so
    // that what --status says agrees with what the desktop shows.
    struct Progress {
        bool rest = false;
        QString percent = QStringLiteral("[0 %]");
        bool operator==(const Progress &) const = default;
    };
    const Progress &ShownProgress() const { return m_progress; }

signals:
    // The icon was made, or a tray host came or went.
    void trayMayHaveChanged();
    // ShownProgress changed: another period, or another percentage.
    void progressChanged();

protected:
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    // None while the platform paints the window itself (Qt::WA_PaintOnScreen).
    QPaintEngine *paintEngine() const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyLabelColor();
    void setLabelCaption(const QString &text);
    // The one picture of the overlay, built from the form's state and handed
    // to the platform whenever any of it changes.
    Veil buildVeil();
    void showVeil();
    QImage labelPicture(qreal scale);
    void followPlatformPainting();
    void showTitle(const QString &title);
    void showProgress(bool rest, const QString &percent);
    void createTrayIcon();
    void setTrayToolTip(const QString &tip);

    int m_alpha = 0;
    TFormStyle m_formStyle = fsNormal;
    int32_t m_color = 4210688;
    int32_t m_labelColor = 16777215;
    bool m_shown = false;
    // The label as it was last drawn for the platform, and what it showed.
    struct LabelPictureKey {
        QString text;
        QColor color, textColor;
        QSize size;
        qreal scale = 0;
        bool operator==(const LabelPictureKey &) const = default;
    };
    QImage m_labelPicture;
    LabelPictureKey m_labelPictureKey;
    QString m_trayToolTip; // kept for an icon made later or anew
    Progress m_progress;
    TrayHostWatcher *m_trayHost = nullptr;
};

extern TeyesForm *eyesForm;
extern QList<QByteArray> SettingsList;
extern QString SettingsFile;
// The product's web site.
extern const QString WebAddress;

// "Add <AddMin> (minutes)".
QString AddMinCaption(int32_t addMin);
// Where the overlay lies: over `monitor` from its top-left corner, its whole
// width, down to the bottom of the part of `workArea` that lies on it (the
// monitor's bottom where none does).
QRect OverlayArea(const QRect &monitor, const QRect &workArea);
