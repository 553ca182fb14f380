// The file list shows which files are locked under the signature in force,
// probing only the rows it paints and never through the window's engine.
#include <sys/stat.h>

#include <QScrollBar>

#include "ui/LockedFiles.h"
#include "UiTestSupport.h"

using uitest::WindowFixture;
using ui::TLockedFileMarks;

class LockedFilesTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(f.Start()); }
    void cleanup() { f.Stop(); }

    void onlyLockedFilesShowTheLockPicture();
    void anotherSignatureMovesTheMarks();
    void onlyPaintedRowsAreProbed();

private:
    TFileListBox* List() const { return f.ui()->FileListBox; }
    QListWidgetItem* Item(const QString& name) const
    {
        const auto items = List()->findItems(name, Qt::MatchExactly);
        return items.isEmpty() ? nullptr : items.first();
    }
    // Scrolls each row into view, as a user would, and waits for its answer;
    // false when one does not come.
    bool AnswerAll() const
    {
        for (int row = 0; row < List()->count(); ++row) {
            QListWidgetItem* it = List()->item(row);
            List()->scrollToItem(it);
            if (!QTest::qWaitFor([it] { return it->data(TLockedFileMarks::LockedRole).isValid(); })) return false;
        }
        return true;
    }
    QStringList Marked() const
    {
        QStringList names;
        for (int row = 0; row < List()->count(); ++row) {
            QListWidgetItem* it = List()->item(row);
            if (it->data(TLockedFileMarks::LockedRole).toBool()) names << it->text();
        }
        return names;
    }
    bool ShowsLock(const QListWidgetItem* it) const
    {
        const auto* marks = List()->findChild<TLockedFileMarks*>();
        return marks && it->icon().cacheKey() == marks->lockIcon().cacheKey();
    }

    WindowFixture f;
};

void LockedFilesTest::onlyLockedFilesShowTheLockPicture()
{
    f.Write("letter.doc", f.Sample(2000, 1));
    f.Lock("letter.doc", "letter.doc.Crypto", "Keeper", true);
    f.Write("plain.txt", f.Sample(2000, 2));
    f.Write("résumé.doc", f.Sample(2000, 6));
    f.Lock("résumé.doc", "résumé.doc.Crypto", "Keeper", false);
    // The name does not make a file locked, nor the signature alone.
    f.Write("fake.Crypto", f.Sample(2000, 3));
    f.Write("five.bin", "LOCKE");
    f.Write("memo.doc", f.Sample(2000, 4));
    f.Lock("memo.doc", "memo.other", "Keeper", false, "OTHER");
    // Locked, but no longer writable: the window reports it as not
    // accessible, and the list agrees.
    f.Write("ro.doc", f.Sample(2000, 5));
    f.Lock("ro.doc", "ro.doc.Crypto", "Keeper", false);
    QCOMPARE(::chmod("ro.doc.Crypto", 0444), 0);
    const bool enhancedBefore = f.engine()->Ehnanced();
    QVERIFY(!enhancedBefore);

    List()->refresh();
    QVERIFY(AnswerAll());

    QCOMPARE(Marked(), QStringList({"letter.doc.Crypto", "résumé.doc.Crypto"}));
    QVERIFY(ShowsLock(Item("letter.doc.Crypto")));
    for (const char* name : {"fake.Crypto", "five.bin", "memo.other", "plain.txt", "ro.doc.Crypto"})
        QVERIFY2(!ShowsLock(Item(name)), name);
    // The probe behind the pictures leaves the window's engine and its
    // Enhanced box alone, though the locked file is enhanced.
    QCOMPARE(f.engine()->Ehnanced(), enhancedBefore);
    QCOMPARE(f.ui()->cbEnhanced->isChecked(), enhancedBefore);

    // Reading the directory again starts afresh: a file locked meanwhile
    // gets the picture.
    f.Lock("plain.txt", "plain.txt.Crypto", "Keeper", false);
    List()->refresh();
    QVERIFY(AnswerAll());
    QCOMPARE(Marked(), QStringList({"letter.doc.Crypto", "plain.txt.Crypto", "résumé.doc.Crypto"}));
}

void LockedFilesTest::anotherSignatureMovesTheMarks()
{
    f.Write("a.doc", f.Sample(1000, 1));
    f.Lock("a.doc", "a.doc.Crypto", "Keeper", false);
    f.Write("b.doc", f.Sample(1000, 2));
    f.Lock("b.doc", "b.doc.Crypto", "Keeper", false, "OTHER");
    List()->refresh();
    QVERIFY(AnswerAll());
    QCOMPARE(Marked(), QStringList({"a.doc.Crypto"}));
    const qint64 plainKey = Item("b.doc.Crypto")->icon().cacheKey();

    // Through the signature dialog, as a user changes it.
    f.DoubleClick(f.ui()->Label1);
    QVERIFY(FirmaForm->isVisible());
    f.Type(FirmaForm->ui()->eSignature, "OTHER");
    f.Click(FirmaForm->ui()->BitBtn1);
    QCOMPARE(f.engine()->Signature(), std::string("OTHER"));

    QTRY_COMPARE(Marked(), QStringList({"b.doc.Crypto"}));
    QVERIFY(AnswerAll());
    QCOMPARE(Marked(), QStringList({"b.doc.Crypto"}));
    QVERIFY(ShowsLock(Item("b.doc.Crypto")));
    // The other file has its own picture back.
    QVERIFY(!ShowsLock(Item("a.doc.Crypto")));
    QCOMPARE(Item("a.doc.Crypto")->icon().cacheKey(), plainKey);
}

void LockedFilesTest::onlyPaintedRowsAreProbed()
{
    // Far more files than the list shows at once; the first and the last
    // are locked.
    constexpr int count = 400;
    for (int i = 0; i < count; ++i) f.Write(QString("f%1.txt").arg(i, 4, 10, QChar('0')), f.Sample(64, i % 100));
    const QString first = "f0000.txt", last = QString("f%1.txt").arg(count - 1, 4, 10, QChar('0'));
    f.Lock(first, first + ".Crypto", "Keeper", false);
    f.Lock(last, last + ".Crypto", "Keeper", false);
    List()->refresh();
    QCOMPARE(List()->count(), count);

    QTRY_VERIFY(Item(first + ".Crypto")->data(TLockedFileMarks::LockedRole).isValid());
    QVERIFY(ShowsLock(Item(first + ".Crypto")));
    // Give any probe that was wrongly asked for time to answer.
    QTest::qWait(200);
    int answered = 0;
    for (int row = 0; row < count; ++row)
        if (List()->item(row)->data(TLockedFileMarks::LockedRole).isValid()) ++answered;
    QVERIFY2(answered < count / 4, qPrintable(QString::number(answered)));
    QVERIFY(!Item(last + ".Crypto")->data(TLockedFileMarks::LockedRole).isValid());

    // Scrolling to the end shows, and probes, the last rows.
    List()->scrollToBottom();
    QTRY_VERIFY(ShowsLock(Item(last + ".Crypto")));
}

UI_TEST_MAIN(LockedFilesTest)
#include "LockedFilesTest.moc"
