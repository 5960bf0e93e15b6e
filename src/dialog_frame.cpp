// SPDX-License-Identifier: MIT
#include "dialog_frame.h"

#include <QDialog>
#include <QWindow>

void setFixedDialogFrame(QDialog *dialog, int clientWidth, int clientHeight)
{
    // A close box and nothing else: no help, minimise or maximise buttons.
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                           | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    dialog->setFixedSize(clientWidth, clientHeight);
}

void centreOn(QWidget *window, const QRect &area)
{
    QMargins frame;
    if (const QWindow *handle = window->windowHandle())
        frame = handle->frameMargins();
    QRect client(QPoint(), window->size());
    client.moveCenter(area.center());
    client.translate((frame.left() - frame.right()) / 2, (frame.top() - frame.bottom()) / 2);
    // The client rectangle, not move(): the frame's size is not known before
    // the first showing, and the client must not land under the title bar.
    window->setGeometry(client);
}

int runDialog(QDialog *dialog)
{
    dialog->setWindowModality(Qt::WindowModal);
    return dialog->exec() == 1 ? 1 : 2;
}
