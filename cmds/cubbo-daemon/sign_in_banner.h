#pragma once

// The strip at the top of the window shown while no token can be read: it says that the user
// is not signed in and offers a button that starts the sign-in (the tray's "Login").

#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace cubbo_daemon {

class SignInBanner : public QWidget {
    Q_OBJECT
  public:
    explicit SignInBanner(QWidget* parent = nullptr);

    static QString Text();

    QPushButton* button() const { return button_; }

    // Safe from any thread: queue SetSignedIn (and, for the end of a sign-in, SetSigningIn)
    // on the GUI thread.
    void RequestSignedIn(bool signedIn);
    void RequestSignInEnded(bool signedIn);

  public slots:
    // Hidden while signed in, shown otherwise.
    void SetSignedIn(bool signedIn);
    // While a sign-in runs, the button waits for it.
    void SetSigningIn(bool running);

  signals:
    void SignInRequested();

  private:
    QLabel* label_;
    QPushButton* button_;
};

}  // namespace cubbo_daemon
