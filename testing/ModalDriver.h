#pragma once
// Answers the modal windows that code under test opens, the way a user would, from a timer on
// the event loop that exec() runs: one handler per window, in order. A window that no handler
// expects fails the test and is closed, so a test never hangs on a dialog.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace vtest {

class TModalDriver {
public:
    using THandler = std::function<void(QWidget*)>;

    explicit TModalDriver(std::vector<THandler> handlers) : m_handlers(std::move(handlers))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
        m_timer.start(20);
    }

    // How many windows were answered.
    size_t Handled() const { return m_next; }

private:
    void Tick()
    {
        // A window answered before and open since (one that a message box covered for a while)
        // is no new window.
        std::erase_if(m_open, [](const QPointer<QWidget>& window) { return !window || !window->isVisible(); });
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal == m_last ||
            std::find(m_open.begin(), m_open.end(), modal) != m_open.end())
            return;
        m_last = modal;
        m_open.push_back(modal);
        if (m_next < m_handlers.size()) {
            m_handlers[m_next++](modal);
            return;
        }
        ADD_FAILURE() << "unexpected window: " << modal->windowTitle().toStdString() << " "
                      << (qobject_cast<QMessageBox*>(modal) ? qobject_cast<QMessageBox*>(modal)->text().toStdString() : "");
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->done(QDialog::Rejected);
    }

    std::vector<THandler> m_handlers;
    size_t m_next = 0;
    QPointer<QWidget> m_last;
    std::vector<QPointer<QWidget>> m_open;
    QTimer m_timer;
};

// A key pressed where the window's keyboard focus is, or on the window itself.
inline void PressKey(QWidget* window, int key)
{
    QWidget* target = window->focusWidget() ? window->focusWidget() : window;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

inline QString MessageText(QWidget* window)
{
    auto* box = qobject_cast<QMessageBox*>(window);
    return box ? box->text() : QString();
}

// Clicks a message box's button; fails the test when the window is not a message box with it.
inline void Answer(QWidget* window, QMessageBox::StandardButton button)
{
    auto* box = qobject_cast<QMessageBox*>(window);
    ASSERT_TRUE(box) << "not a message box: " << window->windowTitle().toStdString();
    ASSERT_TRUE(box->button(button));
    box->button(button)->click();
}

}  // namespace vtest
