/*
 * A label and a button in a strip that starts hidden and appears when told the user is not signed
 * in; a click only emits SignInRequested, and outcomes return through queued calls.
 */
#include "cmds/cubbo-daemon/sign_in_banner.h"

#include <QHBoxLayout>
#include <QMetaObject>

namespace cubbo_daemon {

SignInBanner::SignInBanner(QWidget* parent)
    : QWidget(parent),
      label_(new QLabel(Text())),
      button_(new QPushButton(QStringLiteral("Sign in"))) {
    label_->setWordWrap(true);
    auto* row = new QHBoxLayout(this);
    row->addWidget(label_, 1);
    row->addWidget(button_);
    // The fill uses the palette's Window role, which is why AlternateBase is copied into that role
    // below.
    setAutoFillBackground(true);
    QPalette tinted = palette();
    tinted.setColor(QPalette::Window, tinted.color(QPalette::AlternateBase));
    setPalette(tinted);
    connect(button_, &QPushButton::clicked, this, &SignInBanner::SignInRequested);
    hide();
}

QString SignInBanner::Text() {
    return QStringLiteral("Not signed in: assets are not checked for updates.");
}

void SignInBanner::RequestSignedIn(bool signedIn) {
    // The functor runs in the event loop of the banner's thread, and is dropped if the banner is
    // destroyed first.
    QMetaObject::invokeMethod(
        this, [this, signedIn] { SetSignedIn(signedIn); }, Qt::QueuedConnection);
}

void SignInBanner::RequestSignInEnded(bool signedIn) {
    QMetaObject::invokeMethod(
        this,
        [this, signedIn] {
            // Enabled again whatever the outcome, so a failed sign-in can be retried.
            SetSigningIn(false);
            SetSignedIn(signedIn);
        },
        Qt::QueuedConnection);
}

void SignInBanner::SetSignedIn(bool signedIn) {
    setVisible(!signedIn);
}

void SignInBanner::SetSigningIn(bool running) {
    button_->setEnabled(!running);
}

}  // namespace cubbo_daemon
