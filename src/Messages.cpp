#include "Messages.h"

namespace messages {

const std::u16string_view kMainWindowCaption = u"GDI+  カメラと写真のプロパティ";
const std::u16string_view kUnknownError = u"原因不明のエラーが発生しました。";

}  // namespace messages
