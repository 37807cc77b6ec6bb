#pragma once
class QComboBox;

namespace widgets {

// An edit by the user leaves the editable list with no item selected (index -1) and the typed
// text in its field, so whatever reads the index never acts on an item the field no longer
// shows. Choosing an item from the list selects it again.
void clearIndexOnTyping(QComboBox* list);

}  // namespace widgets
