// DownloadFile and UploadFile over FTP against a scripted loopback server:
// the dialogue as the server sees it, replies of every shape, the passive
// address, sizes announced for the progress callback, and errors.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "support/tempdir.h"
#include "url_fixture.h"

namespace {

using urltest::Outcome;
using urltest::ScriptedServer;
using vltest::Nil;
using vltest::Table;

using UrlFtp = urltest::UrlTest;

// The server's part. Every command is recorded (one line each); a reply
// given for a command word replaces the default one. On "pasv" it listens
// for the data connection and names it in the reply (with the address text
// given, or 127,0,0,1); on "retr" it sends the download and closes the data
// connection; on "stor" it records what arrives on it as "<data>...".
struct FtpScript {
    // Sent as it stands before any command is read, so it can hold several replies or a broken
    // one.
    std::string greeting = "220 ready\r\n";
    // The keys are matched exactly against the lowercase command words that the client sends, such
    // as "user" or "retr".
    std::map<std::string, std::string> replies;
    // Only the four host numbers. The two port numbers are added from the real listener, so a test
    // can falsify the host and keep a port that works.
    std::string passiveAddress = "127,0,0,1";
    std::string download;
    // Sent on the control connection after the data connection is closed.
    std::string done = "226 done\r\n";

    ScriptedServer::Handler Handler() const {
        // The script is copied into the handler, so the handler does not depend on the FtpScript
        // object. Changes made to the script after this call have no effect on a running server.
        return [script = *this](int fd, int, std::string* record) {
            urltest::Send(fd, script.greeting);
            // Empty until "pasv" arrives, and kept across commands because the transfer comes
            // several commands later.
            std::unique_ptr<vltest::Listener> data;
            for (;;) {
                const std::string line = urltest::ReadLine(fd);
                // An empty read ends the dialogue, which is how a client that leaves without
                // "quit" is handled.
                if (line.empty()) break;
                *record += line + "\n";
                // Without a space, find returns npos and the whole line is the word, as with
                // "pasv" and "quit".
                const std::string word = line.substr(0, line.find(' '));
                const auto reply = script.replies.find(word);
                if (word == "pasv") {
                    // The listener exists before its port is announced, so the client can connect
                    // as soon as it has read the reply. It is also created when the script
                    // replaces that reply.
                    data = std::make_unique<vltest::Listener>();
                    const uint16_t port = data->port();
                    // The port goes out as two bytes, high one first: 50000 becomes 195,80,
                    // because 195 * 256 + 80 is 50000.
                    urltest::Send(fd, reply != script.replies.end()
                                            ? reply->second
                                            : "227 Entering Passive Mode (" + script.passiveAddress + "," +
                                                  std::to_string(port / 256) + "," + std::to_string(port % 256) +
                                                  ").\r\n");
                    continue;
                }
                if (reply != script.replies.end()) {
                    urltest::Send(fd, reply->second);
                    // A scripted reply that begins with 1 is preliminary, so the transfer below
                    // still takes place. Any other one finishes the command: "550" for "retr"
                    // opens no data connection.
                    if (reply->second[0] != '1') continue;
                } else if (word == "user") {
                    urltest::Send(fd, "331 password please\r\n");
                    continue;
                } else if (word == "pass") {
                    urltest::Send(fd, "230 logged in\r\n");
                    continue;
                } else if (word == "type") {
                    urltest::Send(fd, "200 type set\r\n");
                    continue;
                } else if (word == "retr" || word == "stor") {
                    urltest::Send(fd, "150 opening data connection\r\n");
                } else if (word == "quit") {
                    urltest::Send(fd, "221 bye\r\n");
                    break;
                } else {
                    urltest::Send(fd, "502 unknown\r\n");
                    continue;
                }
                // A transfer, once the client has connected (it did so
                // before its "type"; 30 s at most).
                pollfd p{data->fd(), POLLIN, 0};
                if (poll(&p, 1, 30000) <= 0) break;
                vltest::Fd d = data->Accept();
                if (word == "retr") {
                    urltest::Send(d.get(), script.download);
                } else {
                    *record += "<data>" + urltest::Drain(d.get()) + "\n";
                }
                // In this transfer mode the end of the data is the closing of the connection. It
                // must therefore close before the final reply is sent, or the client would go on
                // waiting for more bytes.
                d.Close();
                urltest::Send(fd, script.done);
            }
            // Takes in what the client still sends before the handler gives up the connection.
            // Closing a TCP socket with unread input can reset it and lose replies that are still
            // on their way.
            urltest::Drain(fd);
        };
    }
};

std::string Url(const ScriptedServer& server, const std::string& path, const std::string& login = "") {
    // The login text has to bring its own "@", as in "me:pa:ss@"; an empty one gives an anonymous
    // URL.
    return "ftp://" + login + "127.0.0.1:" + std::to_string(server.port()) + path;
}

TEST_F(UrlFtp, DownloadDialogue) {
    FtpScript script;
    script.download = std::string(70000, 'd');
    ScriptedServer server(script.Handler());
    const vltest::Result r = h.Call("DownloadFile", {Url(server, "/dir/file.bin")});
    ASSERT_TRUE(r.ok()) << r.message;
    // The first result is the data and the second its length in bytes.
    EXPECT_EQ(r[0], script.download);
    EXPECT_EQ(r[1], 70000);
    // The exact string also fixes the order: the passive connection is requested before the type
    // is set, and "quit" follows the finished transfer.
    EXPECT_EQ(server.Records(1)[0], std::string("user anonymous\npass ") + kDefaultFTPPassword +
                                        "\npasv\ntype i\nretr /dir/file.bin\nquit\n");
    // The dialogue above is built from the constant itself and would follow any change to it, so
    // its length is checked on its own.
    EXPECT_EQ(std::string(kDefaultFTPPassword).size(), 23u);
}

TEST_F(UrlFtp, LoginTypeAndPath) {
    FtpScript script;
    script.download = "x";
    ScriptedServer server(script.Handler());
    // The variable replaces the default password of anonymous logins. The rows with their own
    // login still send the password from the URL.
    setenv(kFTPPasswordVariable, "someone@example.org", 1);
    struct Row {
        std::string url;
        vltest::Value options;
        std::string dialogue;
    };
    // The user name ends at the first colon, so "me:pa:ss@" has the password "pa:ss". A ";type="
    // ending is cut from the path in any case of letters and wins over the transfermode option:
    // ";TYPE=I" with 97 sends "type i", while 97 alone sends "type a". An empty path asks for "/".
    const Row rows[] = {
        {Url(server, "/f"), Nil, "user anonymous\npass someone@example.org\npasv\ntype i\nretr /f\nquit\n"},
        {Url(server, "/f", "me:pa:ss@"), Nil, "user me\npass pa:ss\npasv\ntype i\nretr /f\nquit\n"},
        // '?' and '#' are no query or fragment here: they stay in the
        // password and the path.
        {Url(server, "/f?x#y", "me:p?w#d@"), Nil, "user me\npass p?w#d\npasv\ntype i\nretr /f?x#y\nquit\n"},
        {Url(server, "/f;type=a"), Nil, "user anonymous\npass someone@example.org\npasv\ntype a\nretr /f\nquit\n"},
        {Url(server, "/f;TYPE=I"), Table{{"transfermode", 97}},
         "user anonymous\npass someone@example.org\npasv\ntype i\nretr /f\nquit\n"},
        {Url(server, "/g"), Table{{"transfermode", 97}},
         "user anonymous\npass someone@example.org\npasv\ntype a\nretr /g\nquit\n"},
        {Url(server, ""), Nil, "user anonymous\npass someone@example.org\npasv\ntype i\nretr /\nquit\n"},
    };
    size_t n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        const vltest::Result r = Call("DownloadFile", row.url, row.options);
        ASSERT_TRUE(r.ok()) << r.message;
        // All rows share one server, and each download makes one connection, so after row n the
        // newest of n records belongs to that row.
        EXPECT_EQ(server.Records(++n).back(), row.dialogue);
    }
    // A line end inside the password would finish the "pass" command early and turn the rest into
    // another command, so the call has to be refused.
    setenv(kFTPPasswordVariable, "two\r\nlines", 1);
    EXPECT_EQ(h.Call("DownloadFile", {Url(server, "/f")}).code, ERR_WRONGUSAGE);
}

TEST_F(UrlFtp, Uploads) {
    vltest::TempDir temp("vlftp");
    const std::string input = temp.path() + "/in.bin";
    std::string bytes;
    // Since 7 is odd, the low byte of i * 7 runs through all 256 values, including zero, carriage
    // return and line feed. Any text conversion on the way would change the stored bytes.
    for (int i = 0; i < 50000; i++) bytes += char(i * 7);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the upload reads it.
    std::ofstream(input, std::ios::binary) << bytes;
    FtpScript script;
    ScriptedServer server(script.Handler());
    struct Row {
        const char* what;
        vltest::Value options;
        std::string stored;
    };
    // The explicit length 3 keeps the zero byte inside "a\0b", which a plain C string would cut
    // off. An empty options table still runs the whole dialogue and stores zero bytes.
    const Row rows[] = {
        {"data", Table{{"data", std::string("a\0b", 3)}}, std::string("a\0b", 3)},
        {"file", Table{{"file", input}}, bytes},
        {"nothing", Table{}, ""},
    };
    size_t n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const vltest::Result r = h.Call("UploadFile", {Url(server, "/up/x"), row.options});
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_TRUE(r.values.empty());
        // The "<data>" line lies between "stor" and "quit", so the data connection was read to its
        // end before the client said goodbye.
        EXPECT_EQ(server.Records(++n).back(),
                  std::string("user anonymous\npass ") + kDefaultFTPPassword + "\npasv\ntype i\nstor /up/x\n<data>" +
                      row.stored + "\nquit\n");
    }
    // The callback's total is the file's size.
    const Outcome o = Run(UploadFileCmd, {Url(server, "/up/y"), Table{{"file", input}}}, 0);
    ASSERT_EQ(o.code, 0) << o.message;
    // The last call must report the full count as well as the full total.
    EXPECT_EQ(o.counts.back(), 50000);
    EXPECT_EQ(o.totals.back(), 50000);
}

TEST_F(UrlFtp, Replies) {
    // The default password is spelled out here and not taken from the constant, so a change of its
    // text fails this test.
    const std::string ok = "user anonymous\npass guest@vantaloom.invalid\npasv\ntype i\nretr /f\nquit\n";
    struct Row {
        const char* what;
        std::string greeting;
        std::map<std::string, std::string> replies;
        int code;
        std::string message;
        // Left empty where the commands sent are not part of the check.
        std::string dialogue;
    };
    // The number in the message tells the kind of failure: 0 for a reply whose code is not
    // accepted, 1 for a malformed multi-line reply, 2 for a passive reply without exactly six
    // numbers. The same 530 is an authentication error after "pass" but a plain FTP error after
    // "user". A 230 straight after "user" means that no password is sent at all.
    const Row rows[] = {
        {"120 then 220", "120 soon\r\n220 ready\r\n", {}, 0, "", ok},
        {"120 twice", "120 soon\r\n120 still\r\n", {}, ERR_FTPERROR, "FTP error 0 occurred!", ""},
        {"greeting 421", "421 busy\r\n", {}, ERR_FTPERROR, "FTP error 0 occurred!", ""},
        {"multi-line repeating the code", "220-a\r\n220-b\r\n220 c\r\n", {}, 0, "", ok},
        {"multi-line ended by a line of the code", "220-a\r\n220x c\r\n", {}, 0, "", ok},
        // The server sends no more after these and waits for the client.
        {"multi-line with a line of text", "220-hello\r\n just text\r\n", {}, ERR_FTPERROR,
         "FTP error 1 occurred!", ""},
        {"multi-line with another code", "220-hello\r\n221 end\r\n", {}, ERR_FTPERROR, "FTP error 1 occurred!",
         ""},
        {"multi-line login reply with a line of text", "220 ready\r\n",
         {{"pass", "230-welcome\r\n\r\n230 in\r\n"}}, ERR_FTPERROR, "FTP error 1 occurred!", ""},
        {"230 after user", "220 ready\r\n", {{"user", "230 welcome\r\n"}}, 0, "",
         "user anonymous\npasv\ntype i\nretr /f\nquit\n"},
        {"530 after the password", "220 ready\r\n", {{"pass", "530 no\r\n"}}, ERR_FTPAUTH,
         "Access denied for specified user/password!", "user anonymous\npass guest@vantaloom.invalid\n"},
        {"530 after user", "220 ready\r\n", {{"user", "530 no\r\n"}}, ERR_FTPERROR, "FTP error 0 occurred!",
         "user anonymous\n"},
        {"pasv refused", "220 ready\r\n", {{"pasv", "500 no\r\n"}}, ERR_FTPERROR, "FTP error 0 occurred!", ""},
        {"pasv with five numbers", "220 ready\r\n", {{"pasv", "227 Entering Passive Mode (127,0,0,1,200).\r\n"}},
         ERR_FTPERROR, "FTP error 2 occurred!", ""},
        {"pasv with seven numbers", "220 ready\r\n", {{"pasv", "227 Mode (127,0,0,1,200,1,5)\r\n"}}, ERR_FTPERROR,
         "FTP error 2 occurred!", ""},
        {"type refused", "220 ready\r\n", {{"type", "202 not needed\r\n"}}, ERR_FTPERROR, "FTP error 0 occurred!",
         ""},
        {"missing file", "220 ready\r\n", {{"retr", "550 no such file\r\n"}}, ERR_FILENOTFOUND,
         "File /f not found on this server!", ""},
        {"retr refused", "220 ready\r\n", {{"retr", "425 no data\r\n"}}, ERR_FTPERROR, "FTP error 0 occurred!", ""},
        {"reply line beyond its area", "220 " + std::string(2000, 'x') + "\r\n", {}, ERR_MEM, "Out of memory!", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FtpScript script;
        script.greeting = row.greeting;
        script.replies = row.replies;
        script.download = "data";
        // A server of its own for each row, because the greeting and the replies are fixed when
        // the handler is made. The row's dialogue is therefore the first record.
        ScriptedServer server(script.Handler());
        const vltest::Result r = h.Call("DownloadFile", {Url(server, "/f")});
        EXPECT_EQ(r.code, row.code) << r.message;
        if (row.code != 0) {
            EXPECT_EQ(r.message, row.message);
        } else {
            EXPECT_EQ(r[0], "data");
        }
        if (!row.dialogue.empty()) {
            EXPECT_EQ(server.Records(1)[0], row.dialogue);
        }
    }
}

TEST_F(UrlFtp, RefusedUpload) {
    FtpScript script;
    // 550 is a final reply, so the script does not wait for a data connection and the client must
    // stop by itself.
    script.replies = {{"stor", "550 read-only\r\n"}};
    ScriptedServer server(script.Handler());
    const vltest::Result r = h.Call("UploadFile", {Url(server, "/ro/x"), Table{{"data", "abc"}}});
    EXPECT_EQ(r.code, ERR_UPLOADFORBIDDEN);
    // The message names the path on the server, not the whole URL.
    EXPECT_EQ(r.message, "No permission to upload file to /ro/x!");
}

TEST_F(UrlFtp, PassiveAddressIsTheControlPeer) {
    // The reply names another host; the data connection still goes to the
    // server that sent it.
    FtpScript script;
    // Only the host is false, while the port numbers stay those of the real listener. The download
    // can succeed only if the client takes the port from the reply and the host from its control
    // connection.
    script.passiveAddress = "10,255,0,1";
    script.download = "here";
    ScriptedServer server(script.Handler());
    const vltest::Result r = h.Call("DownloadFile", {Url(server, "/f")});
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r[0], "here");
}

TEST_F(UrlFtp, AnnouncedSizeAndProgress) {
    struct Row {
        std::string reply;
        double total;
    };
    // Only a 150 reply with a number followed by "bytes", in any case of letters, gives a total.
    // Without that word, without a number, or with code 125, the callback is told 0.
    const Row rows[] = {
        {"150 Opening BINARY mode data connection for f (1234 bytes)\r\n", 1234},
        {"150 Opening data connection for f (1234 BYTES).\r\n", 1234},
        {"150 Opening data connection for f (1234)\r\n", 0},
        {"150 Opening data connection\r\n", 0},
        {"125 Transfer starting (1234 bytes)\r\n", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reply);
        FtpScript script;
        script.replies = {{"retr", row.reply}};
        // 5000 bytes are sent although some replies announce 1234. The announced size feeds the
        // callback's total and must not cut the transfer short.
        script.download = std::string(5000, 'z');
        ScriptedServer server(script.Handler());
        const Outcome o = Run(DownloadFileCmd, {Url(server, "/f"), Table{}}, 0);
        ASSERT_EQ(o.code, 0) << o.message;
        ASSERT_FALSE(o.totals.empty());
        EXPECT_EQ(o.totals.back(), row.total);
        EXPECT_EQ(o.counts.back(), 5000);
    }
    // A callback answering 1 keeps the bytes so far.
    FtpScript script;
    script.download = std::string(300000, 'q');
    ScriptedServer server(script.Handler());
    const Outcome o = Run(DownloadFileCmd, {Url(server, "/f"), Table{}}, 1);
    ASSERT_EQ(o.code, 0) << o.message;
    // The first answer of 1 ends the transfer, so there is exactly one call, and the returned
    // length and text must both match the count it was given.
    ASSERT_EQ(o.counts.size(), 1u);
    EXPECT_EQ(o.values[1], o.counts[0]);
    EXPECT_EQ(o.values[0].str(), std::string(size_t(o.counts[0]), 'q'));
}

TEST(FtpText, AnnouncedSizesAndPassiveNumbers) {
    EXPECT_EQ(AnnouncedSize("150 x (1234 bytes)"), 1234u);
    EXPECT_EQ(AnnouncedSize("150 1234 bytes"), 1234u);
    // A number too large for the result counts as no announcement and gives 0, not a wrapped
    // value.
    EXPECT_EQ(AnnouncedSize("150 99999999999999999999999 bytes"), 0u);
    // Only the characters after the code and the one after it count.
    EXPECT_EQ(AnnouncedSize("1501234 bytes"), 234u);
    // Shorter than the four characters that are skipped, so the parser must cope with nothing
    // being left.
    EXPECT_EQ(AnnouncedSize("150"), 0u);
    uint8_t n[6] = {};
    EXPECT_EQ(ParsePassiveReply("227 Entering (1,2,3,4,5,6)", n), 0);
    EXPECT_EQ(std::vector<int>(n, n + 6), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // Brackets are not required, and each number is reduced to one byte: 257 becomes 257 - 256 =
    // 1.
    EXPECT_EQ(ParsePassiveReply("227 =257,0,0,1,4,1", n), 0);
    EXPECT_EQ(n[0], 1);
    // Fewer than six numbers, or none at all, is an error.
    EXPECT_EQ(ParsePassiveReply("227 (1,2,3,4,5)", n), ERR_FTPERROR);
    EXPECT_EQ(ParsePassiveReply("227", n), ERR_FTPERROR);
}

}  // namespace
