#include "gui/protocol_form.h"

namespace orvo {

void ShowProtocolWindow(QWidget* /*owner*/, const std::string& /*text*/,
                        const TProtocolHeader& /*header*/, const TProtocolPictures& /*pictures*/,
                        const std::function<void()>& /*save*/) {}

std::string PrintProtocolTo(QWidget* /*owner*/, const std::string& /*text*/,
                            const TProtocolHeader& /*header*/,
                            const TProtocolPictures& /*pictures*/, const std::string& /*printer*/,
                            const std::string& /*output_file*/) {
  return "Printing is not available yet.";
}

}  // namespace orvo
