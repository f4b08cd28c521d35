/*
 * Holds small rules for pointer clicks, signature text, list height and time labels. Only the
 * double click detector has state: `down()` stores a press, `up()` consumes it and compares the
 * finished click with the previous one.
 */
#include "state/shell/desktop_assistant_rules.h"

#include <QDateTime>
#include <QLineF>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

void DesktopImmediateDoubleClick::down(const Pointer& event, bool primaryOnly)
{
    if (primaryOnly)
        m_down = event;
    else
        m_down.reset();
    // A press of another button also breaks the sequence, so clicks around it do not pair.
    if (!m_down)
        m_previousUp.reset();
}

void DesktopImmediateDoubleClick::cancel()
{
    m_down.reset();
    m_previousUp.reset();
}

bool DesktopImmediateDoubleClick::up(const Pointer& event)
{
    // Taking the press out means a second up without a new down is no click.
    const auto down = std::exchange(m_down, std::nullopt);
    const bool click = down && down->pointer == event.pointer
        && QLineF(down->position, event.position).length() <= kSlop && event.timeUs - down->timeUs <= kClickMaxUs;
    if (!click) {
        m_previousUp.reset();
        return false;
    }
    if (m_previousUp) {
        const qint64 gap = event.timeUs - m_previousUp->timeUs;
        if (gap >= kDoubleMinUs && gap <= kDoubleMaxUs && m_previousUp->device == event.device
            && QLineF(m_previousUp->position, event.position).length() <= kSlop) {
            // Forgetting the pair keeps a third click from completing another: ups at 0, 200 and
            // 400 ms give false, true, false.
            m_previousUp.reset();
            return true;
        }
    }
    // A click that does not pair becomes the new first one: ups at 0, 500 and 700 ms give true at
    // 700.
    m_previousUp = event;
    return false;
}

PersonalSignatureValidation validatePersonalSignature(const QString& text)
{
    PersonalSignatureValidation result;
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty())
        result.normalized = trimmed;
    result.count = int(trimmed.toUcs4().size());
    bool control = false;
    // The untrimmed text is scanned, so "abc" with a trailing line break is refused although its
    // trimmed form would pass.
    for (const char32_t c : text.toUcs4())
        control = control || c < 32 || (c >= 127 && c <= 159) || c == 0x2028 || c == 0x2029;
    if (control)
        result.error = u"个性签名不能包含换行或控制字符"_s;
    else if (result.count > kPersonalSignatureMaxLength)
        result.error = u"个性签名最多 60 个字符"_s;
    return result;
}

int desktopArchivedListHeight(int count)
{
    if (count <= 0)
        return 88;
    // Three rows give 225 + 2 = 227; six would give 455 and are cut to 420.
    return std::clamp(count * 75 + (count - 1), 0, 420);
}

QString desktopHistoryDateLabel(qint64 updatedAtUs)
{
    return QDateTime::fromMSecsSinceEpoch(updatedAtUs / 1000).toLocalTime().toString(u"MM-dd"_s);
}

QString desktopArchivedTimeLabel(qint64 timeUs)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(timeUs / 1000).toLocalTime();
    return u"%1年%2月%3日 %4"_s.arg(t.date().year()).arg(t.date().month()).arg(t.date().day()).arg(t.toString(u"HH:mm"_s));
}

} // namespace pelican
