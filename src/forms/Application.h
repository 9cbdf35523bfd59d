// The application object of the desktop program: it carries the program's
// title, lets the Os library hand pending window messages to Qt, and shows an
// exception that escapes an event handler instead of ending the program.
#pragma once
#include <QApplication>

class TApplication : public QApplication {
    Q_OBJECT
  public:
    // Sets the title and installs FormsProcessMessages as the Os library's
    // message hook; the destructor takes the hook away again.
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // Every event passes through here: an exception thrown by the handler is
    // shown in a message box and the event counts as handled.
    bool notify(QObject* receiver, QEvent* event) override;

    // The exception display: a message box with the title as caption.
    void ShowException(const QString& text);

    static QString Title();
};

// Lets Qt handle every pending event of the application, once.
void FormsProcessMessages();
