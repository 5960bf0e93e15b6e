// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <QUrl>
#include <functional>

class QLabel;

// The About dialog; the command that fills and shows it is the main window's.
class TFormAbout : public QDialog {
    Q_OBJECT
public:
    // Hands an address to the desktop's web browser. Tests replace it.
    using UrlOpener = std::function<bool(const QUrl &url)>;
    static UrlOpener OpenUrl;

    explicit TFormAbout(QWidget *parent = nullptr);

    // The result is of no use: the dialog has only its close box (Cancel, 2).
    int ShowModal();
    // Opens the address that Label5 shows, when it is a web address.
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
    void showEvent(QShowEvent *event) override;
};

extern TFormAbout *FormAbout;
