#include "reader_link.h"

namespace vorin {

void register_reader_link_types()
{
    static const int registered = [] {
        qRegisterMetaType<vorin::Json>("vorin::Json");
        return 0;
    }();
    (void)registered;
}

ReaderLink::ReaderLink(QObject* parent)
    : QThread(parent), protocol_(*this, [this](const QString& text) { say(text); })
{
    register_reader_link_types();
}

void ReaderLink::on_sample(const Sample& s) { emit data_received(s.channel, s.ms_offset, s.period, s.tag_id); }
void ReaderLink::on_console(const QString& line) { emit console_message(line); }
void ReaderLink::on_device_error(const QString& text) { emit error_message(text); }
void ReaderLink::on_config(const Json& config) { emit config_received(config); }

}  // namespace vorin
