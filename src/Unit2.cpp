// SPDX-License-Identifier: MIT
#include "Unit2.h"

#include "application.h"
#include "colors.h"
#include "dialog_frame.h"

#include <QColorDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>
#include <cmath>

TFormSettings *FormSettings = nullptr;

namespace {

// Positions inside a group box count from its client area, below the title.
void place(QWidget *widget, int left, int top, int width, int height)
{
    QPoint origin;
    if (const auto *box = qobject_cast<const QGroupBox *>(widget->parentWidget()))
        origin = box->contentsRect().topLeft();
    widget->setGeometry(QRect(origin + QPoint(left, top), QSize(width, height)));
}

template <class T, class... Args>
T *make(const char *name, Args &&...args)
{
    T *widget = new T(std::forward<Args>(args)...);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QLabel *makeImage(const char *name, QWidget *parent, const QString &hint = {})
{
    auto *image = make<QLabel>(name, parent);
    image->setToolTip(hint);
    return image;
}

void setPicture(QLabel *image, const char *file)
{
    const QIcon icon = Application::Picture(file);
    image->setPixmap(icon.pixmap(image->size(), image->devicePixelRatioF()));
}

} // namespace

// ---- TColorButton ----

TColorButton::Picker TColorButton::ColorPicker = [](const QColor &initial, QWidget *parent) {
    return QColorDialog::getColor(initial, parent);
};

TColorButton::TColorButton(QWidget *parent) : QPushButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    connect(this, &QPushButton::clicked, this, &TColorButton::pickColor);
}

void TColorButton::setButtonColor(int32_t color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

QSize TColorButton::sizeHint() const
{
    return minimumSizeHint();
}

QSize TColorButton::minimumSizeHint() const
{
    const int side = ButtonColorSize + 2 * BorderWidth;
    return {side, side};
}

// No bevel: the swatch is all there is to see, framed by a border that takes
// the highlight colour while the button has the focus or the mouse.
void TColorButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const bool lit = hasFocus() || underMouse() || isDown();
    const QColor border = palette().color(lit ? QPalette::Highlight : QPalette::Dark);
    const QRect swatch = isDown() ? rect().adjusted(1, 1, 0, 0) : rect().adjusted(0, 0, -1, -1);
    painter.fillRect(swatch, border);
    painter.fillRect(swatch.adjusted(BorderWidth, BorderWidth, -BorderWidth, -BorderWidth),
                     colors::toQColor(m_color, palette()));
}

void TColorButton::pickColor()
{
    if (!ColorPicker)
        return;
    const QColor chosen = ColorPicker(colors::toQColor(m_color, palette()), window());
    if (chosen.isValid())
        setButtonColor(colors::toBgr(chosen));
}

// ---- TSpinEdit ----

TSpinEdit::TSpinEdit(int minimum, int maximum, int value, QWidget *parent) : QSpinBox(parent)
{
    setRange(minimum, maximum);
    setValue(value);
}

QValidator::State TSpinEdit::validate(QString &text, int &pos) const
{
    const QValidator::State state = QSpinBox::validate(text, pos);
    if (state != QValidator::Invalid)
        return state;
    // Anything that is on its way to being a number may be typed; fixup()
    // brings it into the range when the editing ends.
    static const QRegularExpression number(QStringLiteral("^\\s*[+-]?\\d*([.,]\\d*)?\\s*$"));
    return number.match(text).hasMatch() ? QValidator::Intermediate : QValidator::Invalid;
}

void TSpinEdit::fixup(QString &text) const
{
    QString plain = text.trimmed();
    plain.replace(locale().decimalPoint(), QStringLiteral("."));
    plain.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double typed = QLocale::c().toDouble(plain, &ok);
    if (!ok || std::isnan(typed))
        return; // no number: QAbstractSpinBox keeps the previous value
    // nearbyint rounds halves to the even neighbour in the default rounding mode.
    const double whole = std::clamp(std::nearbyint(typed), double(minimum()), double(maximum()));
    text = textFromValue(int(whole));
}

// ---- TFormSettings ----

TFormSettings::TFormSettings(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormSettings"));
    setWindowTitle(QStringLiteral("Settings"));
    setFixedDialogFrame(this, 389, 226);

    // The dialog's border width of 3 keeps the panel off the window's edges.
    Panel1 = make<QWidget>("Panel1", this);
    Panel1->setGeometry(rect().adjusted(3, 3, -3, -3));

    AppImage = make<QLabel>("AppImage", Panel1);
    place(AppImage, 8, 3, 32, 32);
    LabelAppName = make<QLabel>("LabelAppName", QStringLiteral("name"), Panel1);
    LabelAppName->setTextFormat(Qt::PlainText);
    QFont nameFont = LabelAppName->font();
    nameFont.setBold(true);
    nameFont.setPixelSize(17);
    LabelAppName->setFont(nameFont);
    LabelAppName->move(48, 3); // sized when the dialog opens

    // Created in tab order: the times first, then the colour, then the buttons.
    GroupBox1 = make<QGroupBox>("GroupBox1", QStringLiteral("Time (minutes):"), Panel1);
    place(GroupBox1, 133, 48, 241, 129);
    Image1 = makeImage("Image1", GroupBox1, QStringLiteral("Work On"));
    place(Image1, 6, 8, 64, 64);
    Image2 = makeImage("Image2", GroupBox1, QStringLiteral("Work pause"));
    place(Image2, 86, 8, 64, 64);
    Image3 = makeImage("Image3", GroupBox1, QStringLiteral("Work add"));
    Image3->setScaledContents(true);
    place(Image3, 166, 8, 64, 64);
    SpinRepeatPerMin = make<TSpinEdit>("SpinRepeatPerMin", 1, 60, 10, GroupBox1);
    SpinRepeatPerMin->setToolTip(QStringLiteral("Interval (minutes)"));
    place(SpinRepeatPerMin, 19, 82, 40, 21);
    SpinTimeoutMin = make<TSpinEdit>("SpinTimeoutMin", 1, 30, 3, GroupBox1);
    SpinTimeoutMin->setToolTip(QStringLiteral("Timeout (minutes)"));
    place(SpinTimeoutMin, 98, 82, 40, 21);
    SpinAddMin = make<TSpinEdit>("SpinAddMin", 1, 5, 1, GroupBox1);
    SpinAddMin->setToolTip(QStringLiteral("Add minutes"));
    place(SpinAddMin, 179, 82, 40, 21);

    GroupBox2 = make<QGroupBox>("GroupBox2", QStringLiteral("Background:"), Panel1);
    place(GroupBox2, 5, 48, 120, 129);
    Image5 = makeImage("Image5", GroupBox2);
    Image5->setScaledContents(true);
    place(Image5, 6, 3, 100, 100);
    // Lies on the monitor's screen, so it is made after the picture.
    ColorBackground = make<TColorButton>("ColorBackground", GroupBox2);
    place(ColorBackground, 13, 11, 84, 59);

    // No button is the default one: Enter must not close the dialog.
    BtnOK = make<QPushButton>("BtnOK", QStringLiteral("OK"), Panel1);
    place(BtnOK, 205, 184, 76, 28);
    BtnCancel = make<QPushButton>("BtnCancel", QStringLiteral("Cancel"), Panel1);
    place(BtnCancel, 299, 184, 75, 28);
    for (QPushButton *button : {static_cast<QPushButton *>(ColorBackground), BtnOK, BtnCancel}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(BtnOK, &QPushButton::clicked, this, [this] { done(1); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { done(2); });

    setTabOrder(SpinRepeatPerMin, SpinTimeoutMin);
    setTabOrder(SpinTimeoutMin, SpinAddMin);
    setTabOrder(SpinAddMin, ColorBackground);
    setTabOrder(ColorBackground, BtnOK);
    setTabOrder(BtnOK, BtnCancel);
}

int TFormSettings::ShowModal()
{
    return runDialog(this);
}

void TFormSettings::showEvent(QShowEvent *event)
{
    if (!event->spontaneous()) {
        // The pictures wait for the first opening: most runs never open it.
        if (!m_picturesLoaded)
            loadPictures();
        LabelAppName->adjustSize();
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            centreOn(this, screen->geometry());
    }
    QDialog::showEvent(event);
}

// No button is the cancel button, so Escape closes nothing; QDialog would
// take it as Cancel.
void TFormSettings::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFormSettings::loadPictures()
{
    m_picturesLoaded = true;
    setPicture(Image5, "monitor");
    setPicture(Image1, "wheel");
    setPicture(Image2, "wheel_pause");
    setPicture(Image3, "wheel_add");
}
