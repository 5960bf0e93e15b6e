#include "unit_about.h"

#include <QLabel>

TFormAbout *FormAbout = nullptr;

TFormAbout::TFormAbout(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About"));
    Image1 = new QLabel(this);
    Label1 = new QLabel(this);
    Label2 = new QLabel(QStringLiteral("Version 3.0"), this);
    Label3 = new QLabel(this);
    Label4 = new QLabel(QStringLiteral("Web site:"), this);
    Label5 = new QLabel(this);
    Label6 = new QLabel(QStringLiteral("Resting eyes."), this);
}

int TFormAbout::ShowModal() { return exec(); }
void TFormAbout::Label5Click(QObject *) {}
bool TFormAbout::eventFilter(QObject *watched, QEvent *event) { return QDialog::eventFilter(watched, event); }
