#!/usr/bin/env python3
"""Sends the demo's mail through the local Postfix (submission, STARTTLS, AUTH) to the
demo user's Dovecot mailbox, then waits until POP3 shows all of it.

usage: seed_mail.py SUBMISSION_PORT POP3_PORT CA_FILE TO_USER SENDER_USER

The messages are what a Japanese office inbox holds: ISO-2022-JP, Shift_JIS and UTF-8
mail, a thread of replies, an attachment with a Japanese file name, an HTML-only
newsletter and a text-and-HTML message.
"""
import base64
import email.utils
import poplib
import smtplib
import ssl
import sys
import time

DOMAIN = "velmo.test"
START = 1765670400  # 2025-12-14 09:00 +0900; each message a little later


def b64_word(text, charset):
    codec = {"ISO-2022-JP": "iso2022_jp", "Shift_JIS": "shift_jis"}.get(charset, "utf-8")
    return "=?%s?B?%s?=" % (charset, base64.b64encode(text.encode(codec)).decode("ascii"))


def folded_words(text, charset, chunk=12):
    """Long texts become several encoded words on folded lines, as mailers send them."""
    pieces = [text[i:i + chunk] for i in range(0, len(text), chunk)] or [""]
    return "\r\n ".join(b64_word(piece, charset) for piece in pieces)


def address(name, mailbox, charset):
    return "%s <%s@%s>" % (b64_word(name, charset), mailbox, DOMAIN)


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n")


class Mail:
    def __init__(self, n, sender, mailbox, subject, charset="ISO-2022-JP", to_name="デモ 利用者"):
        self.n = n
        self.charset = charset
        self.headers = [
            ("From", address(sender, mailbox, charset)),
            ("To", address(to_name, "alice", charset)),
            ("Subject", folded_words(subject, charset)),
            ("Date", email.utils.formatdate(START + n * 1700, localtime=False).replace("-0000", "+0000")),
            ("Message-ID", "<demo-%d@%s>" % (n, DOMAIN)),
            ("MIME-Version", "1.0"),
        ]

    def reply_to(self, *parents):
        self.headers.append(("In-Reply-To", "<demo-%d@%s>" % (parents[-1], DOMAIN)))
        self.headers.append(("References", " ".join("<demo-%d@%s>" % (p, DOMAIN) for p in parents)))
        return self

    def head(self):
        return "".join("%s: %s\r\n" % h for h in self.headers).encode("ascii")


def text_body(text, charset):
    text = crlf(text)
    if charset == "ISO-2022-JP":
        return (b"Content-Type: text/plain; charset=ISO-2022-JP\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
                + text.encode("iso2022_jp"))
    if charset == "Shift_JIS":
        return (b"Content-Type: text/plain; charset=Shift_JIS\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                + text.encode("shift_jis"))
    return (b"Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            + base64.encodebytes(text.encode("utf-8")).replace(b"\n", b"\r\n"))


def html_body(html):
    return (b"Content-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            + base64.encodebytes(crlf(html).encode("utf-8")).replace(b"\n", b"\r\n"))


def multipart(kind, boundary, parts):
    out = b"Content-Type: multipart/%s; boundary=\"%s\"\r\n\r\n" % (kind.encode(), boundary.encode())
    out += b"This is a multi-part message in MIME format.\r\n"
    for part in parts:
        out += b"\r\n--" + boundary.encode() + b"\r\n" + part
    return out + b"\r\n--" + boundary.encode() + b"--\r\n"


def attachment(name, mime_type, data):
    quoted = "".join(c if c.isascii() and c.isalnum() or c in "._-" else
                     "".join("%%%02X" % b for b in c.encode("utf-8")) for c in name)
    return (("Content-Type: %s; name=\"%s\"\r\n"
             "Content-Disposition: attachment; filename*=UTF-8''%s\r\n"
             "Content-Transfer-Encoding: base64\r\n\r\n") % (mime_type, b64_word(name, "UTF-8"), quoted)
            ).encode("ascii") + base64.encodebytes(data).replace(b"\n", b"\r\n")


SIGNATURE = "\n--\n%s\n株式会社ベルモ商事 %s\nTEL 03-1234-5678\n"

PLAIN = [
    # (sender, mailbox, department, charset, subject, body)
    ("田中 一郎", "tanaka", "営業部", "ISO-2022-JP", "12月度 売上報告書の提出について",
     "各位\n\nお疲れさまです。営業部の田中です。\n\n12月度の売上報告書の提出期限は12月20日（金）です。\n"
     "所定の様式に記入のうえ、共有フォルダーへ保存してください。\n\nよろしくお願いいたします。"),
    ("山本 花子", "yamamoto", "総務部", "ISO-2022-JP", "年末年始休暇のお知らせ",
     "社員各位\n\n総務部の山本です。\n\n年末年始の休暇は12月28日（土）から1月5日（日）までです。\n"
     "休暇中の緊急連絡は、各部の当番までお願いします。\n\n・事務所の施錠は27日18時です\n・郵便物は6日にまとめて配布します"),
    ("高橋 健", "takahashi", "情報システム部", "Shift_JIS", "【重要】社内システムのメンテナンスについて",
     "お疲れさまです。情報システム部の高橋です。\n\n12月21日（土）9:00〜17:00の間、社内システムのメンテナンスを行います。\n"
     "この間は経費精算システムと勤怠システムがご利用いただけません。\n\nご不便をおかけしますが、ご協力をお願いいたします。"),
    ("伊藤 美咲", "ito", "経理部", "UTF-8", "経費精算の締め切り（12月分）",
     "皆さま\n\n経理部の伊藤です。\n12月分の経費精算は12月25日（水）締めです。\n領収書の原本は経理部の箱へ提出してください。\n\n"
     "①交通費 ②接待交際費 ③消耗品費 の区分にご注意ください。"),
    ("渡辺 翔太", "watanabe", "営業部", "Shift_JIS", "お客様訪問の報告（株式会社みなと製作所）",
     "課長\n\nお疲れさまです。渡辺です。\n本日、株式会社みなと製作所を訪問しました。\n\n"
     "・来期の発注予定は前年比110%\n・新製品のカタログを追加で20部ご希望\n・次回訪問は1月15日を予定\n\n以上、ご報告いたします。"),
    ("中村 由美", "nakamura", "人事部", "ISO-2022-JP", "健康診断の受診日程について",
     "各位\n\n人事部の中村です。\n\n来年2月の定期健康診断の日程表を作成しました。\n希望日を1月10日までにご回答ください。\n\n"
     "受診会場：本社 3階 大会議室"),
    ("小林 大輔", "kobayashi", "開発部", "UTF-8", "コードレビューのお願い（メール送信機能）",
     "鈴木さん\n\nお疲れさまです。小林です。\nメール送信機能の修正が終わりましたので、レビューをお願いします。\n\n"
     "変更点：\n- 添付ファイル名の日本語対応\n- 送信エラー時の再試行\n\n明日の午前中までに見ていただけると助かります。"),
    ("加藤 真理子", "kato", "広報部", "ISO-2022-JP", "社内報1月号の原稿募集",
     "皆さま\n\n広報部の加藤です。\n社内報1月号の原稿を募集しています。\nテーマは「今年の抱負」です。\n\n400字程度で、1月8日までにお送りください。"),
    ("吉田 誠", "yoshida", "営業部", "Shift_JIS", "見積もり依頼の件（至急）",
     "お疲れさまです。吉田です。\n\nさくら物産様から、ノートPC 30台の見積もり依頼がありました。\n"
     "本日中に概算を出したいので、仕入れ値をご確認いただけますか。\n\n急ぎで申し訳ありません。"),
    ("山田 太郎", "yamada", "総務部", "UTF-8", "忘年会のご案内",
     "皆さま\n\n今年もお疲れさまでした。\n忘年会を次のとおり開催します。\n\n日時：12月26日（木）19:00〜\n場所：居酒屋「はなまる」新橋店\n"
     "会費：5,000円\n\n出欠を12月20日までにご返信ください。🍻"),
    ("佐々木 恵", "sasaki", "品質保証部", "ISO-2022-JP", "不具合報告書の様式変更について",
     "関係者各位\n\n品質保証部の佐々木です。\n1月から不具合報告書の様式が変わります。\n新しい様式は共有フォルダーの「品質保証」にあります。"),
    ("松本 隆", "matsumoto", "購買部", "Shift_JIS", "発注書番号 PO-2025-1214 の納期確認",
     "お世話になっております。購買部の松本です。\n\n発注書番号 PO-2025-1214 の納期につきまして、\n"
     "仕入先より1週間の遅延の連絡がありました。\n影響のある案件がございましたらお知らせください。"),
    ("井上 彩", "inoue", "開発部", "UTF-8", "勉強会資料の共有",
     "開発部の皆さん\n\n井上です。先日の勉強会「文字コード入門」の資料を共有します。\n\n"
     "ISO-2022-JP、Shift_JIS、UTF-8 の違いと、機種依存文字（①、㈱、髙など）の扱いをまとめました。"),
    ("木村 拓也", "kimura", "営業部", "ISO-2022-JP", "来週の出張予定",
     "課長\n\n木村です。来週の出張予定をお送りします。\n\n12月16日（月）大阪支店\n12月17日（火）京都のお客様訪問\n12月18日（水）帰社"),
    ("林 直子", "hayashi", "総務部", "Shift_JIS", "備品購入申請の承認のお願い",
     "お疲れさまです。林です。\n\n会議室用のプロジェクターの買い替え申請を提出しました。\n承認をお願いいたします。\n\n金額：89,800円（税込）"),
    ("清水 浩二", "shimizu", "情報システム部", "UTF-8", "パスワード変更のお願い",
     "社員各位\n\n情報システム部の清水です。\n社内システムのパスワードの有効期限が近づいています。\n"
     "12月27日までに変更してください。\n\n※このメールにパスワードを返信しないでください。"),
    ("森 さくら", "mori", "企画部", "ISO-2022-JP", "新商品企画会議の議事録",
     "関係者各位\n\n企画部の森です。\n本日の新商品企画会議の議事録をお送りします。\n\n"
     "1. 春の新商品は3案に絞り込み\n2. 試作品は1月末までに用意\n3. 次回会議は1月20日"),
    ("池田 剛", "ikeda", "営業部", "Shift_JIS", "Re: 展示会のブース配置",
     "池田です。\n\nブース配置図を確認しました。\n入口側に大型モニターを置く案で問題ありません。\n電源の容量だけ会場に確認をお願いします。"),
]


def build_all():
    mails = []
    n = 0
    for sender, mailbox, department, charset, subject, body in PLAIN:
        n += 1
        m = Mail(n, sender, mailbox, subject, charset)
        mails.append(m.head() + text_body(body + SIGNATURE % (sender, department), charset))

    # A thread: a question and three answers.
    thread = [
        ("鈴木 一郎", "suzuki", "【定例】来週の進捗会議について", "皆さん\n\n来週の進捗会議は12月19日（木）14時からです。\n議題があれば事前にお知らせください。"),
        ("佐藤 次郎", "sato", "Re: 【定例】来週の進捗会議について", "鈴木さん\n\n承知しました。\n議題に「年明けのリリース計画」を追加してください。\n\n> 来週の進捗会議は12月19日（木）14時からです。"),
        ("鈴木 一郎", "suzuki", "Re: 【定例】来週の進捗会議について", "佐藤さん\n\n追加しました。資料は前日までに共有してください。"),
        ("田中 一郎", "tanaka", "Re: 【定例】来週の進捗会議について", "鈴木さん\n\n当日は外出のため、15時から参加します。"),
    ]
    first = n + 1
    for i, (sender, mailbox, subject, body) in enumerate(thread):
        n += 1
        m = Mail(n, sender, mailbox, subject, "ISO-2022-JP")
        if i == 1:
            m.reply_to(first)
        elif i == 2:
            m.reply_to(first, first + 1)
        elif i == 3:
            m.reply_to(first)
        mails.append(m.head() + text_body(body, "ISO-2022-JP"))

    # An attachment with a Japanese name.
    n += 1
    m = Mail(n, "吉田 誠", "yoshida", "お見積書送付のご案内", "ISO-2022-JP")
    pdf = (b"%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[]/Count 0>>"
           b"endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n")
    mails.append(m.head() + multipart("mixed", "=_velmo_demo_attach", [
        text_body("さくら物産株式会社\n購買ご担当者様\n\nいつもお世話になっております。\n"
                  "ご依頼のお見積書を添付いたします。\nご査収のほど、よろしくお願いいたします。"
                  + SIGNATURE % ("吉田 誠", "営業部"), "ISO-2022-JP"),
        attachment("御見積書_2025年12月.pdf", "application/pdf", pdf),
    ]))

    # An HTML-only newsletter.
    n += 1
    m = Mail(n, "ベルモ通信", "news", "【ベルモ通信】年末年始の営業日のお知らせ", "UTF-8")
    mails.append(m.head() + html_body(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>ベルモ通信</title></head><body>"
        "<h1>ベルモ通信 2025年12月号</h1><p>いつもご利用いただきありがとうございます。</p>"
        "<h2>年末年始の営業日</h2><table border=\"1\"><tr><th>日付</th><th>営業</th></tr>"
        "<tr><td>12月27日</td><td>通常営業</td></tr><tr><td>12月28日〜1月5日</td><td>休業</td></tr>"
        "<tr><td>1月6日</td><td>通常営業</td></tr></table>"
        "<p>詳しくは<a href=\"https://www.velmo.test/news\">ウェブサイト</a>をご覧ください。</p>"
        "<img src=\"https://www.velmo.test/track.gif\" width=\"1\" height=\"1\" alt=\"\"></body></html>"))

    # Text and HTML together.
    n += 1
    m = Mail(n, "オンラインストア", "shop", "ご注文ありがとうございます（注文番号 20251214-0042）", "UTF-8")
    mails.append(m.head() + multipart("alternative", "=_velmo_demo_alt", [
        text_body("デモ 利用者 様\n\nご注文ありがとうございます。\n\n注文番号：20251214-0042\n"
                  "商品：ワイヤレスキーボード ×1\n合計：4,980円（税込）\n\nお届け予定日：12月17日", "UTF-8"),
        html_body("<p>デモ 利用者 様</p><p>ご注文ありがとうございます。</p><ul><li>注文番号：20251214-0042</li>"
                  "<li>商品：ワイヤレスキーボード ×1</li><li>合計：<b>4,980円</b>（税込）</li></ul>"
                  "<p>お届け予定日：12月17日</p>"),
    ]))

    # A long subject that folds, in UTF-8 with characters outside Shift_JIS.
    n += 1
    m = Mail(n, "髙橋 﨑子", "takahashi2", "【ご案内】第3回 ㈱ベルモ・パートナー交流会（2026年1月23日開催）の参加登録受付を開始しました", "UTF-8")
    mails.append(m.head() + text_body("パートナー各位\n\n髙橋です。\n第3回パートナー交流会の参加登録を開始しました。\n"
                                      "会場：ベルモホール（東京都港区）\n定員：120名", "UTF-8"))
    return mails


def main():
    submission, pop3, ca, to_user, sender = sys.argv[1:6]
    context = ssl.create_default_context(cafile=ca)
    mails = build_all()
    with smtplib.SMTP("localhost", int(submission), timeout=30) as smtp:
        smtp.starttls(context=context)
        smtp.login(sender, sender + "-pass")
        for raw in mails:
            smtp.sendmail("%s@%s" % (sender, DOMAIN), ["%s@%s" % (to_user, DOMAIN)], raw)
    deadline = time.time() + 60
    while True:
        box = poplib.POP3("localhost", int(pop3), timeout=30)
        box.stls(context=context)
        box.user(to_user)
        box.pass_(to_user + "-pass")
        count = box.stat()[0]
        box.quit()
        if count >= len(mails):
            print("%d messages delivered to %s@%s" % (count, to_user, DOMAIN))
            return 0
        if time.time() > deadline:
            print("only %d of %d messages arrived" % (count, len(mails)), file=sys.stderr)
            return 1
        time.sleep(0.5)


if __name__ == "__main__":
    sys.exit(main())
