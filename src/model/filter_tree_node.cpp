/*
 * Builds, copies, edits and reads trees of tickable file patterns. The built-in catalogue is a
 * template: a caller deep-copies its nodes, changes the copies through tickNode and removeNode,
 * and turns them into a flat rule list with getEnabledFilterRules. The ticks of nodes without
 * children carry the choice, while a category's tick and partial state are derived from its
 * children by updateIndeterminateState. tickNode runs that step itself; removeNode alters the
 * lists and leaves the flags as they were. Nodes hold no link to their parent, so edits that
 * affect ancestors need the root list.
 */
#include "model/filter_tree_node.h"

#include "util/dprint.h"

#include <deque>

FilterTreeNodePtr FilterTreeNode::make(const QString &name, bool isChecked, bool isRemovable, bool isIndeterminate,
                                       QList<FilterTreeNodePtr> children)
{
    auto n = std::make_shared<FilterTreeNode>();
    n->name = name;
    n->isChecked = isChecked;
    n->isRemovable = isRemovable;
    n->isIndeterminate = isIndeterminate;
    // The list arrives by value, so moving it hands over the pointers without another copy; the
    // child nodes stay shared with whoever else holds them.
    n->children = std::move(children);
    return n;
}

// Recurses into the children, so no node of the result is shared with the source. Child pointers
// must not be null, as they are dereferenced unchecked.
FilterTreeNodePtr deepCopy(const FilterTreeNode &node)
{
    QList<FilterTreeNodePtr> children;
    children.reserve(node.children.size());
    for (const FilterTreeNodePtr &c : node.children)
        children.append(deepCopy(*c));
    // The partial flag is dropped, so a copied category with some ticked children shows it again
    // after updateIndeterminateState.
    return FilterTreeNode::make(node.name, node.isChecked, node.isRemovable, false, std::move(children));
}

namespace {
// Gives the category and its patterns the same tick, so a new category starts fully on or fully
// off and needs no recomputing. The count is passed because the array decays to a pointer.
FilterTreeNodePtr category(const QString &name, const char *const patterns[], size_t count, bool ticked)
{
    QList<FilterTreeNodePtr> children;
    for (size_t i = 0; i < count; ++i)
        children.append(FilterTreeNode::make(QString::fromLatin1(patterns[i]), ticked));
    return FilterTreeNode::make(name, ticked, false, false, std::move(children));
}
} // namespace

const QList<FilterTreeNodePtr> &defaultFilters()
{
    // Initialised on the first call, which C++ makes thread-safe. The const protects the list, not
    // the nodes behind its pointers: a change to one would show up in later copies.
    static const QList<FilterTreeNodePtr> catalogue = [] {
        static const char *const music[] = {
            "*.aac", "*.aif", "*.aifc", "*.aiff", "*.ape", "*.au", "*.cdda", "*.dff", "*.dsf", "*.eaac", "*.flac",
            "*.kar", "*.l16", "*.m3u", "*.m4a", "*.m4b", "*.m4p", "*.mid", "*.midi", "*.mp1", "*.mp2", "*.mp3",
            "*.mpc", "*.mpga", "*.ogg", "*.pcm", "*.pls", "*.ra", "*.ram", "*.snd", "*.tta", "*.wav", "*.wma"};
        static const char *const video[] = {
            "*.3g2", "*.3gp", "*.aaf", "*.amr", "*.ani", "*.asf", "*.asx", "*.avi", "*.dat", "*.dif", "*.divx",
            "*.dv", "*.dvr-ms", "*.f4v", "*.flv", "*.ifo", "*.m1v", "*.m2t", "*.m2ts", "*.m2v", "*.m4u", "*.m4v",
            "*.mkv", "*.mov", "*.movie", "*.mp4", "*.mpe", "*.mpeg", "*.mpeg1", "*.mpeg2", "*.mpeg4", "*.mpg",
            "*.mts", "*.mxf", "*.mxu", "*.ogm", "*.ogv", "*.qt", "*.qtx", "*.rec", "*.rm", "*.rmvb", "*.swf",
            "*.tp", "*.trp", "*.ts", "*.vob", "*.webm", "*.wmv", "*.wmv9", "*.wmx", "*.xvid"};
        static const char *const image[] = {
            "*.3fr", "*.ari", "*.arw", "*.bay", "*.bmp", "*.cap", "*.cgm", "*.cr2", "*.crw", "*.dcr", "*.dcs",
            "*.dng", "*.drf", "*.elp", "*.erf", "*.fff", "*.gif", "*.ico", "*.ief", "*.iiq", "*.ilbm", "*.jp2",
            "*.jpe", "*.jpeg", "*.jpg", "*.k25", "*.kdc", "*.lbm", "*.mac", "*.mef", "*.mng", "*.mos", "*.mrw",
            "*.nef", "*.nrw", "*.obm", "*.orf", "*.pbm", "*.pct", "*.pcx", "*.pef", "*.pgm", "*.pic", "*.pict",
            "*.png", "*.pnm", "*.pnt", "*.pntg", "*.ppm", "*.psd", "*.ptx", "*.pxn", "*.qti", "*.qtif", "*.r3d",
            "*.raf", "*.ras", "*.raw", "*.rgb", "*.rw2", "*.sr2", "*.srf", "*.srw", "*.svg", "*.tga", "*.tif",
            "*.tiff", "*.ufo", "*.wbmp", "*.x3f", "*.xpm", "*.xwd"};
        static const char *const document[] = {
            "*.doc", "*.docx", "*.epub", "*.htm", "*.html", "*.key", "*.mobi", "*.numbers", "*.ods", "*.odt",
            "*.pages", "*.pdf", "*.pps", "*.ppsx", "*.ppt", "*.pptx", "*.prc", "*.txt", "*.xls", "*.xlsx"};
        static const char *const googleDocs[] = {"*.gdoc",    "*.gdraw",   "*.gjam",    "*.gform",
                                                 "*.gscript", "*.gsheet",  "*.gslides", "*.gtable"};
        static const char *const boxDocs[] = {"*.boxnote", "*.webdoc"};
        // This order is also the order of the rules. An untouched copy yields ten: the eight
        // Google Docs patterns, then the two Box Docs ones.
        return QList<FilterTreeNodePtr>{
            category(QStringLiteral("Music"), music, std::size(music), false),
            category(QStringLiteral("Video"), video, std::size(video), false),
            category(QStringLiteral("Image"), image, std::size(image), false),
            category(QStringLiteral("Document"), document, std::size(document), false),
            category(QStringLiteral("Google Docs"), googleDocs, std::size(googleDocs), true),
            category(QStringLiteral("Box Docs"), boxDocs, std::size(boxDocs), true),
        };
    }();
    return catalogue;
}

void forEachBreadthFirst(const QList<FilterTreeNodePtr> &roots, const std::function<void(FilterTreeNode &)> &visit)
{
    // Holds plain pointers without owning the nodes, so a visitor must not destroy a node that is
    // still waiting here.
    std::deque<FilterTreeNode *> queue;
    for (const FilterTreeNodePtr &r : roots)
        queue.push_back(r.get());
    while (!queue.empty()) {
        FilterTreeNode *n = queue.front();
        queue.pop_front();
        // Runs before the children are queued, so children that the visitor adds to this node are
        // visited too.
        visit(*n);
        for (const FilterTreeNodePtr &c : n->children)
            queue.push_back(c.get());
    }
}

void updateIndeterminateState(const QList<FilterTreeNodePtr> &roots)
{
    // Deepest nodes first, so a category of categories sees its children's
    // new state; with two levels the order of a plain breadth-first pass
    // gives the same result.
    QList<FilterTreeNode *> order;
    forEachBreadthFirst(roots, [&order](FilterTreeNode &n) { order.append(&n); });
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        FilterTreeNode &n = **it;
        if (n.children.isEmpty())
            continue;
        int ticked = 0;
        for (const FilterTreeNodePtr &c : n.children)
            ticked += c->isChecked ? 1 : 0;
        // With 3 of 8 ticked the node is unticked and partial, with 8 of 8 ticked, with 0 neither.
        // The skip of childless nodes above matters here: 0 of 0 would count as all ticked.
        const bool all = ticked == n.children.size();
        n.isChecked = all;
        n.isIndeterminate = !all && ticked > 0;
    }
}

void tickNode(FilterTreeNode &node, const QList<FilterTreeNodePtr> &roots)
{
    // A partly ticked category has isChecked false, so a tap on it ticks its children rather than
    // clearing them.
    node.isChecked = !node.isChecked;
    for (const FilterTreeNodePtr &c : node.children)
        c->isChecked = node.isChecked;
    updateIndeterminateState(roots);
}

bool removeNode(QList<FilterTreeNodePtr> &roots, const FilterTreeNode *node)
{
    for (qsizetype i = 0; i < roots.size(); ++i) {
        // Matches by address, not by name, so a copy of the node is not found.
        if (roots[i].get() == node) {
            // May release the last reference and destroy the node, so the caller must not use the
            // pointer afterwards. Returning at once also avoids going on with shifted indexes.
            roots.removeAt(i);
            return true;
        }
        if (removeNode(roots[i]->children, node))
            return true;
    }
    return false;
}

QStringList getEnabledFilterRules(const QList<FilterTreeNodePtr> &roots)
{
    QStringList out;
    forEachBreadthFirst(roots, [&out](FilterTreeNode &n) {
        // A category's name is a title and not a pattern, so a ticked category contributes through
        // its children alone.
        if (n.isChecked && n.children.isEmpty())
            out.append(n.name);
    });
    appLogDebug(QStringLiteral("checkedRules: [") + out.join(QStringLiteral(", ")) + QLatin1Char(']'));
    return out;
}
