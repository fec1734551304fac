// Text crossing between the controller (UTF-8 std::string) and Qt (QString).
//
// Paths on Linux are bytes: a name that is not valid UTF-8 shows with U+FFFD
// in its place and does not survive the way back, so what must reach the
// file itself (the launcher) never goes through here. Everything else
// round-trips exactly.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace skimdex::qt {

inline QString toQ(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

inline std::string fromQ(const QString& s) {
  const QByteArray bytes = s.toUtf8();
  return std::string(bytes.constData(), size_t(bytes.size()));
}

}  // namespace skimdex::qt
