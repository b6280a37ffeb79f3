package com.oxbane.kovralets.test;

import com.oxbane.kovralets.KrfChannel;
import java.io.IOException;

// The steps of a test Kovralet, one a line: a verb, a blank, its text.
//   eval <statement>   evaluate the statement, reading its replies to the end
//   answer <text>      end the kernel's loop on this connection with the text
//   acml <text>        wait for one ACML stream call and answer it with the text
//   wait               read until the kernel closes the connection
final class Script {
    private Script() {}

    static String verb(String line) {
        int blank = line.indexOf(' ');
        return blank < 0 ? line : line.substring(0, blank);
    }

    static String text(String line) {
        int blank = line.indexOf(' ');
        return blank < 0 ? "" : line.substring(blank + 1);
    }

    static void run(KrfChannel channel, String[] lines, int first) throws IOException {
        for (int i = first; i < lines.length; i++) {
            String line = lines[i];
            switch (verb(line)) {
                case "eval":
                    channel.evaluate(text(line));
                    break;
                case "answer":
                    channel.sendAnswer(text(line));
                    break;
                case "acml":
                    awaitAcml(channel);
                    channel.sendAnswer(text(line));
                    break;
                case "wait":
                    try {
                        for (;;) channel.readByte();
                    } catch (IOException end) {
                        return;
                    }
                default:
                    throw new IOException("unknown test step " + line);
            }
        }
    }

    // A stream call: its counted name, the count of its arguments in decimal,
    // then each argument counted.
    private static void awaitAcml(KrfChannel channel) throws IOException {
        int kind = channel.readByte();
        if (kind != KrfChannel.REPLY_STREAM) throw new IOException("reply kind " + kind + " where a stream call was due");
        String name = channel.readCounted();
        int count = Integer.parseInt(channel.readCounted());
        for (int i = 0; i < count; i++) channel.readCounted();
        if (!name.equals("ACML")) throw new IOException("stream call " + name + " where ACML was due");
    }
}
