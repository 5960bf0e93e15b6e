#pragma once

#include <QDialog>

class QLabel;

// The About dialog; the command that fills and shows it is the main window's.
class TFormAbout : public QDialog {
    Q_OBJECT
public:
    explicit TFormAbout(QWidget *parent = nullptr);

    int ShowModal();
    void Label5Click(QObject *Sender);

    QLabel *Image1;
    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QLabel *Label4;
    QLabel *Label5;
    QLabel *Label6;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

extern TFormAbout *FormAbout;
