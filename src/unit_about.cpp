// SPDX-License-Identifier: MIT
#include "unit_about.h"

#include "dialog_frame.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>

TFormAbout *FormAbout = nullptr;

TFormAbout::UrlOpener TFormAbout::OpenUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };

namespace {

QLabel *makeLabel(const char *name, const QString &text, int left, int top, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->move(left, top); // sized when the dialog opens: measuring text loads fonts
    return label;
}

} // namespace

TFormAbout::TFormAbout(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormAbout"));
    setWindowTitle(QStringLiteral("About"));
    setFixedDialogFrame(this, 282, 148);
    QFont smooth = font();
    smooth.setStyleStrategy(QFont::PreferAntialias);
    setFont(smooth);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(7, 5, 32, 32);

    Label1 = makeLabel("Label1", QStringLiteral("Label1"), 50, 5, this);
    QFont nameFont = Label1->font();
    nameFont.setBold(true);
    nameFont.setPixelSize(15);
    Label1->setFont(nameFont);

    // The version is set once, in the build.
    Label2 = makeLabel("Label2", QStringLiteral("Version " NOCTIVO_VERSION),
                       50, 27, this);
    Label3 = makeLabel("Label3", QStringLiteral("(c) 2026 The Noctivo developers"), 50, 44, this);
    Label4 = makeLabel("Label4", QStringLiteral("Web site:"), 50, 61, this);

    Label5 = makeLabel("Label5", QStringLiteral("adr"), 50, 77, this);
    QPalette link = Label5->palette();
    link.setColor(QPalette::WindowText, Qt::blue);
    Label5->setPalette(link);
    QFont linkFont = Label5->font();
    linkFont.setUnderline(true);
    Label5->setFont(linkFont);
    Label5->setCursor(Qt::PointingHandCursor);
    Label5->installEventFilter(this);

    Label6 = makeLabel("Label6", QStringLiteral("Resting eyes."), 50, 120, this);
}

int TFormAbout::ShowModal()
{
    return runDialog(this);
}

void TFormAbout::Label5Click(QObject *)
{
    // The caption is handed to the desktop, which would run whatever handler a
    // scheme names: only a web page with a host goes through.
    const QUrl url(Label5->text(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        return;
    if (OpenUrl)
        OpenUrl(url); // a browser that does not start is not reported
}

bool TFormAbout::eventFilter(QObject *watched, QEvent *event)
{
    // A click is a left button released over the address.
    if (watched == Label5 && event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && Label5->rect().contains(mouse->position().toPoint()))
            Label5Click(Label5);
    }
    return QDialog::eventFilter(watched, event);
}

void TFormAbout::showEvent(QShowEvent *event)
{
    if (!event->spontaneous()) {
        // The name and the address are set anew before each opening.
        for (QLabel *label : {Label1, Label2, Label3, Label4, Label5, Label6})
            label->adjustSize();
        // The whole desktop, all monitors together.
        QRect desktop;
        for (const QScreen *screen : QGuiApplication::screens())
            desktop |= screen->geometry();
        centreOn(this, desktop);
    }
    QDialog::showEvent(event);
}
