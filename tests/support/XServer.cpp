// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/XServer.h"

#include "support/Processes.h"

#include <poll.h>
#include <unistd.h>

#include <string>

namespace kelvane::support {

bool XServer::start(QSize screen) {
    const QString program = findProgram(QStringLiteral("Xvfb"));
    if (program.isEmpty()) return false;
    int fds[2];
    if (::pipe(fds) != 0) return false;
    process_.setProgram(program);
    // -noreset: the server stays as it is when its last client goes (a host restarting, say).
    process_.setArguments({QStringLiteral("-displayfd"), QString::number(fds[1]), QStringLiteral("-screen"),
                           QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                           QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    ::close(fds[1]);
    std::string number;
    char c = 0;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 30000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
        kelvane::support::stop(process_);
        return false;
    }
    display_ = QStringLiteral(":") + QString::fromStdString(number);
    return true;
}

void XServer::stop() {
    kelvane::support::stop(process_);
    display_.clear();
}

}  // namespace kelvane::support
