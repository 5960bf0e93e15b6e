#include "Unit2.h"

#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>

TFormSettings *FormSettings = nullptr;

TColorButton::TColorButton(QWidget *parent) : QPushButton(parent) {}
void TColorButton::setButtonColor(int32_t colour) { m_color = colour; update(); }
void TColorButton::paintEvent(QPaintEvent *event) { QPushButton::paintEvent(event); }
void TColorButton::pickColor() {}

TFormSettings::TFormSettings(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Settings"));
    Panel1 = new QWidget(this);
    AppImage = new QLabel(Panel1);
    LabelAppName = new QLabel(Panel1);
    GroupBox2 = new QGroupBox(QStringLiteral("Background:"), Panel1);
    Image5 = new QLabel(GroupBox2);
    ColorBackground = new TColorButton(GroupBox2);
    GroupBox1 = new QGroupBox(QStringLiteral("Time (minutes):"), Panel1);
    Image1 = new QLabel(GroupBox1);
    Image2 = new QLabel(GroupBox1);
    Image3 = new QLabel(GroupBox1);
    SpinRepeatPerMin = new QSpinBox(GroupBox1);
    SpinRepeatPerMin->setRange(1, 60);
    SpinTimeoutMin = new QSpinBox(GroupBox1);
    SpinTimeoutMin->setRange(1, 30);
    SpinAddMin = new QSpinBox(GroupBox1);
    SpinAddMin->setRange(1, 5);
    BtnOK = new QPushButton(QStringLiteral("OK"), Panel1);
    BtnCancel = new QPushButton(QStringLiteral("Cancel"), Panel1);
    connect(BtnOK, &QPushButton::clicked, this, [this] { done(1); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { done(2); });
}

int TFormSettings::ShowModal()
{
    return exec() == 1 ? 1 : 2;
}

void TFormSettings::showEvent(QShowEvent *event) { QDialog::showEvent(event); }
