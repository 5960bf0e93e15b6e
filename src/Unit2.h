// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QDialog>
#include <QPushButton>
#include <QSpinBox>
#include <cstdint>
#include <functional>

class QGroupBox;
class QLabel;

// A button that shows a colour swatch and opens the colour picker on a click.
// The colour is a 32-bit value as everywhere in the program (0x00BBGGRR, or a
// system or role colour that is resolved against the palette when painted).
class TColorButton : public QPushButton {
    Q_OBJECT
public:
    static constexpr int ButtonColorSize = 16; // the smallest swatch
    static constexpr int BorderWidth = 2;

    // Asks the user for a colour; an invalid QColor means the picker was
    // cancelled. Tests replace it so that no picker blocks them.
    using Picker = std::function<QColor(const QColor &initial, QWidget *parent)>;
    static Picker ColorPicker;

    explicit TColorButton(QWidget *parent = nullptr);
    int32_t ButtonColor() const { return m_color; }
    void setButtonColor(int32_t color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void pickColor();
    int32_t m_color = 4210688;
};

// An integer spin edit that, unlike QSpinBox, lets a number outside the range
// or with a fraction be typed, and then takes the nearest whole number within
// the range (halves to the even neighbour). Text that is no number is refused,
// or when it gets in, leaves the value as it was.
class TSpinEdit : public QSpinBox {
    Q_OBJECT
public:
    TSpinEdit(int minimum, int maximum, int value, QWidget *parent = nullptr);

protected:
    QValidator::State validate(QString &text, int &pos) const override;
    void fixup(QString &text) const override;
};

// The settings dialog: a layout; the command that fills and shows it is the
// main window's.
class TFormSettings : public QDialog {
    Q_OBJECT
public:
    explicit TFormSettings(QWidget *parent = nullptr);

    // 1 for OK, 2 for Cancel (also the close box).
    int ShowModal();
    bool Showing() const { return isVisible(); }

    QWidget *Panel1;
    QLabel *AppImage;
    QLabel *LabelAppName;
    QGroupBox *GroupBox2;
    QLabel *Image5;
    TColorButton *ColorBackground;
    QGroupBox *GroupBox1;
    QLabel *Image1;
    QLabel *Image2;
    QLabel *Image3;
    TSpinEdit *SpinRepeatPerMin;
    TSpinEdit *SpinTimeoutMin;
    TSpinEdit *SpinAddMin;
    QPushButton *BtnOK;
    QPushButton *BtnCancel;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void loadPictures();
    bool m_picturesLoaded = false;
};

extern TFormSettings *FormSettings;
