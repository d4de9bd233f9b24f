/*
 * Trims the web view's right-click menu down to text editing, spelling and formatting actions. It
 * also tidies the separators so that none leads the menu, trails it or follows another.
 */
#include "main/gtk_context_menu.h"

namespace corvane {
namespace {

bool is_text_action(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
        case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
        case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
        case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
        case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool keep_only_text_actions(WebKitContextMenu* menu) {
    // A copy is walked because removing items from the menu changes the menu's own list.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    // Starting as true drops any separator before the first kept item, as well as any separator
    // right after a kept separator.
    bool last_kept_is_separator = true;  // no separator at the top
    for (GList* i = items; i != nullptr; i = i->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(i->data);
        const bool separator = webkit_context_menu_item_is_separator(item);
        // A separator is judged against the last kept item, not the last item seen, so removing
        // the items between two separators does not leave both of them.
        const bool keep =
            separator ? !last_kept_is_separator : is_text_action(webkit_context_menu_item_get_stock_action(item));
        if (keep) {
            last_kept_is_separator = separator;
        } else {
            webkit_context_menu_remove(menu, item);
        }
    }
    g_list_free(items);
    // The loop can leave one trailing separator when every item after it was removed; it is
    // dropped here.
    if (GList* rest = webkit_context_menu_get_items(menu)) {
        auto* last = static_cast<WebKitContextMenuItem*>(g_list_last(rest)->data);
        if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
    }
    // An empty menu returns false, which the caller turns into showing no menu at all.
    return webkit_context_menu_get_n_items(menu) != 0;
}

}  // namespace corvane
