// The record-level edits both programs share, on lists of pairs and offsets:
// what each order and property change gives, and what each refuses.
#include <QTest>

#include <vector>

#include "workbench/record_edits.h"

using velmora::HeadFields;
using velmora::OffsetChange;
using Order = std::vector<std::size_t>;

namespace {

// Records "G-I" with offsets 0, 0, in this order.
std::vector<HeadFields> Records(std::initializer_list<std::pair<int, int>> pairs) {
  // The offsets are left at 0 so that a test that needs another value sets it on its own copy, as
  // properties() does.
  std::vector<HeadFields> records;
  for (const auto& [group, image] : pairs) {
    // The pairs come in as int so that the lists stay readable; the casts narrow them to 16 bits,
    // so a number above 65535 would wrap without a sign.
    records.push_back({static_cast<std::uint16_t>(group), static_cast<std::uint16_t>(image), 0, 0});
  }
  return records;
}

// Groups 1 (images 1, 2, 3), 2 (image 1), 3 (images 1, 2).
std::vector<HeadFields> Sample() { return Records({{1, 1}, {1, 2}, {1, 3}, {2, 1}, {3, 1}, {3, 2}}); }

}  // namespace

// Lets Qt carry this vector type in a QVariant, which addColumn<Order> and QFETCH rely on. The
// macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Order)

class RecordEditsTest : public QObject {
  Q_OBJECT

 private slots:
  // The kind is stored as an int so that the enum needs no meta-type of its own. In the refused
  // rows kind and value are fillers that offsetText() does not read.
  void offsetText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("value");
    QTest::newRow("empty keeps") << "" << true << int(OffsetChange::Kind::Keep) << 0;
    QTest::newRow("a value") << "12" << true << int(OffsetChange::Kind::Set) << 12;
    // Blanks around the text are ignored. A bare minus sets a negative offset, while a bare plus
    // shifts, so shifting back has to be written with "-=".
    QTest::newRow("a negative value") << " -12 " << true << int(OffsetChange::Kind::Set) << -12;
    QTest::newRow("plus shifts") << "+4" << true << int(OffsetChange::Kind::Shift) << 4;
    QTest::newRow("plus-equals shifts") << "+=4" << true << int(OffsetChange::Kind::Shift) << 4;
    QTest::newRow("minus-equals shifts back") << "-=4" << true << int(OffsetChange::Kind::Shift) << -4;
    // 2147483648 is 2^31, one more than a signed 32-bit offset can hold.
    QTest::newRow("past 32 bits") << "2147483648" << false << 0 << 0;
    QTest::newRow("a word") << "left" << false << 0 << 0;
  }
  void offsetText() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const std::optional<OffsetChange> change = velmora::ParseOffsetChange(text);
    QCOMPARE(change.has_value(), valid);
    // A refused text has no kind or value, so reading on would dereference an empty optional.
    if (!change) return;
    QTEST(int(change->kind), "kind");
    QTEST(int(change->value), "value");
  }

  // Selections and orders are indexes into Sample(): 0 to 2 are group 1, 3 is group 2, 4 and 5 are
  // group 3. Entry n of an order is the old index of the record that ends up at place n, so {3, 0,
  // 1, 2, 4, 5} brings 2-1 to the front.
  void moves_data() {
    QTest::addColumn<Order>("selection");
    QTest::addColumn<int>("step");
    QTest::addColumn<Order>("order");   // empty: nothing moves
    QTest::addColumn<QString>("error");  // a part of the refusal
    QTest::newRow("one up in its group") << Order{1} << -1 << Order{1, 0, 2, 3, 4, 5} << "";
    QTest::newRow("one down in its group") << Order{4} << 1 << Order{0, 1, 2, 3, 5, 4} << "";
    // Records 1 and 5 are not adjacent, so each is a run of its own and steps within its own group
    // in the same edit.
    QTest::newRow("two runs up") << Order{1, 5} << -1 << Order{1, 0, 2, 3, 5, 4} << "";
    // Record 3 is all of group 2, so one step carries it over the three records of group 1, not
    // over a single record.
    QTest::newRow("a group of one up past a group") << Order{3} << -1 << Order{3, 0, 1, 2, 4, 5} << "";
    QTest::newRow("a whole group down past one") << Order{0, 1, 2} << 1 << Order{3, 0, 1, 2, 4, 5} << "";
    QTest::newRow("a whole group up past a group of one") << Order{4, 5} << -1 << Order{0, 1, 2, 4, 5, 3} << "";
    // One step down would give 1-1, 1-2, 2-1, 1-3, with group 1 in two pieces.
    QTest::newRow("out of its group") << Order{2} << 1 << Order{} << "split group 1";
    // Record 3 alone could move up, as an earlier row shows, but record 0 cannot, and one blocked
    // run refuses the whole edit.
    QTest::newRow("the first up") << Order{0, 3} << -1 << Order{} << "already first";
    QTest::newRow("the last down") << Order{5} << 1 << Order{} << "already last";
  }
  void moves() {
    QFETCH(Order, selection);
    QFETCH(int, step);
    QFETCH(QString, error);
    const velmora::OrderEdit edit = velmora::MoveSelection(Sample(), selection, step);
    QTEST(edit.order, "order");
    // A row without an expected error demands that there is none at all; otherwise a part of the
    // message is enough, so its wording may change around that part.
    QVERIFY2(error.isEmpty() ? edit.error.isEmpty() : edit.error.contains(error), qPrintable(edit.error));
  }

  // The target is an index in the order before the move, and nullopt stands for the end of the
  // list.
  void moveBefore() {
    QCOMPARE(velmora::MoveBefore(Sample(), 2, 0).order, (Order{2, 0, 1, 3, 4, 5}));
    QCOMPARE(velmora::MoveBefore(Sample(), 3, std::nullopt).order, (Order{0, 1, 2, 4, 5, 3}));
    QVERIFY(velmora::MoveBefore(Sample(), 1, 2).order.empty());  // already there
    // Index 4 lies between 2-1 and 3-1, so 1-1 would be cut off from the rest of group 1.
    QVERIFY(velmora::MoveBefore(Sample(), 0, 4).error.contains(QStringLiteral("split group 1")));
  }

  // By group then image; records of one pair keep their order.
  void sortIsStable() {
    // Sorted this reads 1-0, 1-5, 1-5, 3-1, 3-2. The two 1-5 records are old indexes 1 and 3 and
    // must come out in that order. A list that is already sorted gives an empty order, the sign
    // that nothing moves.
    const std::vector<HeadFields> records = Records({{3, 2}, {1, 5}, {3, 1}, {1, 5}, {1, 0}});
    QCOMPARE(velmora::SortOrder(records).order, (Order{4, 1, 3, 2, 0}));
    QVERIFY(velmora::SortOrder(Sample()).order.empty());
  }

  // Group and image are int columns so that -1, which no 16-bit id can be, can mean unchanged. The
  // changed column counts the records that get new fields, not the records selected.
  void properties_data() {
    QTest::addColumn<Order>("selection");
    QTest::addColumn<int>("group");   // -1: unchanged
    QTest::addColumn<int>("image");   // -1: unchanged
    QTest::addColumn<QString>("x");
    QTest::addColumn<bool>("allow_repeat");
    QTest::addColumn<int>("changed");
    QTest::addColumn<Order>("order");
    QTest::addColumn<QString>("error");
    QTest::newRow("offsets shifted on three") << Order{0, 3, 5} << -1 << -1 << "+4" << false << 3 << Order{} << "";
    // Both records already have offset 0, so setting 0 yields no changed records and no error.
    QTest::newRow("offsets set, one already so") << Order{0, 1} << -1 << -1 << "0" << false << 0 << Order{} << "";
    QTest::newRow("renumbered in its group") << Order{1} << -1 << 9 << "" << false << 1 << Order{} << "";
    QTest::newRow("a repeated pair") << Order{1} << -1 << 3 << "" << false << 0 << Order{} << "1-3 would repeat";
    QTest::newRow("a repeat wanted") << Order{1} << -1 << 3 << "" << true << 1 << Order{} << "";
    // Records 4 and 5 are both in group 3, so image 7 would make 3-7 twice.
    QTest::newRow("two to one pair") << Order{4, 5} << -1 << 7 << "" << false << 0 << Order{} << "belongs to one";
    // 1-1 becomes 3-0. Left in front it would split group 3, so the edit also gives an order that
    // puts it at place 3, directly before 3-1.
    QTest::newRow("into another group, moved there") << Order{0} << 3 << 0 << "" << false << 1
                                                      << Order{1, 2, 3, 0, 4, 5} << "";
    // All of group 3 becomes group 9, so no group is split and the order stays empty.
    QTest::newRow("a whole group renumbered in place") << Order{4, 5} << 9 << -1 << "" << false << 2 << Order{} << "";
    QTest::newRow("a group joined, repeats") << Order{3} << 1 << -1 << "" << false << 0 << Order{} << "1-1 would repeat";
    // properties() gives record 2 an offset of 1, and 1 + 2147483647 is 2^31, just out of range.
    QTest::newRow("an offset past 32 bits") << Order{2} << -1 << -1 << "+2147483647" << false << 0 << Order{}
                                            << "32-bit";
  }
  void properties() {
    QFETCH(Order, selection);
    QFETCH(int, group);
    QFETCH(int, image);
    QFETCH(QString, x);
    QFETCH(bool, allow_repeat);
    QFETCH(QString, error);
    std::vector<HeadFields> records = Sample();
    records[2].OffsetX = 1;  // the shift past 32 bits
    velmora::PropertyChange change;
    if (group >= 0) change.group = static_cast<std::uint16_t>(group);
    if (image >= 0) change.image = static_cast<std::uint16_t>(image);
    // The result is dereferenced unchecked, so the x text of a row has to be one that parses.
    // Empty text does, as a change that keeps the offset.
    change.x = *velmora::ParseOffsetChange(x);
    const velmora::PropertyEdit edit = velmora::EditProperties(records, selection, change, allow_repeat);
    QVERIFY2(error.isEmpty() ? edit.error.isEmpty() : edit.error.contains(error), qPrintable(edit.error));
    QTEST(int(edit.heads.size()), "changed");
    QTEST(edit.order, "order");
    // Each entry of heads pairs an index with the new fields. The comparison works because records
    // still holds the old offsets after the call.
    if (x == QStringLiteral("+4")) {
      for (const auto& [k, fields] : edit.heads) QCOMPARE(fields.OffsetX, records[k].OffsetX + 4);
    }
  }

  void gameLimits() {
    std::vector<HeadFields> records;
    // Indexes 0 to 299 are group 7 with 300 images; 300 to 555 are groups 100 to 355 with one
    // image each. That makes 1 + 256 = 257 groups.
    for (int k = 0; k < 300; ++k) records.push_back({7, static_cast<std::uint16_t>(k), 0, 0});
    for (int g = 0; g < 256; ++g) records.push_back({static_cast<std::uint16_t>(100 + g), 0, 0, 0});
    // Records 0 and 1 share group 7, which is warned about once. Record 300 is the only image of
    // group 100 and adds no warning of its own, so two remain: the group count and group 7.
    const QStringList warnings = velmora::GameLimitWarnings(records, std::vector<std::size_t>{0, 1, 300});
    QCOMPARE(warnings.size(), 2);
    QVERIFY2(warnings[0].contains(QStringLiteral("257 groups")), qPrintable(warnings[0]));
    QVERIFY2(warnings[1].contains(QStringLiteral("group 7 has 300 images")), qPrintable(warnings[1]));
    QVERIFY(velmora::GameLimitWarnings(Sample(), std::vector<std::size_t>{0}).isEmpty());
  }

  void pairsOfFileNames() {
    using Pair = std::optional<std::pair<std::uint16_t, std::uint16_t>>;
    // Folders and the extension play no part, and the next case shows that an upper-case extension
    // does no harm.
    QCOMPARE(velmora::PairOfFileName(QStringLiteral("/a/b/2006-14.png")), (Pair{{2006, 14}}));
    QCOMPARE(velmora::PairOfFileName(QStringLiteral("0-0.DDS")), (Pair{{0, 0}}));
    // Text after the second number refuses the name instead of being dropped.
    QCOMPARE(velmora::PairOfFileName(QStringLiteral("3-1-r4.png")), Pair{});
    // 70000 does not fit in 16 bits; it is refused, not wrapped to 4464.
    QCOMPARE(velmora::PairOfFileName(QStringLiteral("70000-1.png")), Pair{});
    QCOMPARE(velmora::PairOfFileName(QStringLiteral("explosion.png")), Pair{});
  }
};

// No application object is created, which is enough because the functions under test work on plain
// values.
QTEST_APPLESS_MAIN(RecordEditsTest)
#include "record_edits_test.moc"
