#pragma once

#include <QDialog>
#include <QPushButton>
#include <cstdint>

class QGroupBox;
class QLabel;
class QSpinBox;

// A button that shows a colour swatch and opens the colour picker on a click.
class TColorButton : public QPushButton {
    Q_OBJECT
public:
    explicit TColorButton(QWidget *parent = nullptr);
    int32_t ButtonColor() const { return m_color; }
    void setButtonColor(int32_t colour);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void pickColor();
    int32_t m_color = 4210688;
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
    QSpinBox *SpinRepeatPerMin;
    QSpinBox *SpinTimeoutMin;
    QSpinBox *SpinAddMin;
    QPushButton *BtnOK;
    QPushButton *BtnCancel;

protected:
    void showEvent(QShowEvent *event) override;
};

extern TFormSettings *FormSettings;
