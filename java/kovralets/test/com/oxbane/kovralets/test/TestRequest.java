package com.oxbane.kovralets.test;

import com.oxbane.kovralets.KrfChannel;
import com.oxbane.kovralets.ManagerRequest;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;

// Answers written on the manager's own connection, for the kernel's tests of
// its answer reader. The first line chooses the answer:
//   string <text>      a string answer
//   none               no answer
//   error <text>       the text as an error answer, as long as it is (a test
//                      of the kernel's cut; the manager's own errors keep within it)
//   nested             a nested request loop running the further lines' steps
//                      (see Script), which should end with an answer step
//   lose-once <file>   when the file does not exist: make it, send the start of
//                      a string answer and end the process; else the string "again"
public final class TestRequest implements ManagerRequest {
    private static final int ANSWER_STRING = 1;
    private static final int ANSWER_NESTED = 2;
    private static final int ANSWER_NONE = 0;

    @Override
    public void serve(KrfChannel channel, String arguments) throws IOException {
        String[] lines = arguments.split("\n");
        String text = Script.text(lines[0]);
        switch (Script.verb(lines[0])) {
            case "string":
                sendString(channel, text);
                break;
            case "none":
                channel.send(new byte[] {ANSWER_NONE});
                break;
            case "error": {
                byte[] body = text.getBytes(StandardCharsets.UTF_8);
                byte[] frame = new byte[body.length + 1];
                System.arraycopy(body, 0, frame, 0, body.length);
                channel.send(frame);
                break;
            }
            case "nested":
                channel.send(new byte[] {ANSWER_NESTED});
                Script.run(channel, lines, 1);
                break;
            case "lose-once":
                if (new File(text).createNewFile()) {
                    channel.send(new byte[] {ANSWER_STRING, 0, 0});
                    Runtime.getRuntime().halt(3);
                }
                sendString(channel, "again");
                break;
            default:
                throw new IOException("unknown test request " + lines[0]);
        }
    }

    private static void sendString(KrfChannel channel, String text) throws IOException {
        byte[] body = KrfChannel.counted(text);
        byte[] frame = new byte[1 + body.length];
        frame[0] = ANSWER_STRING;
        System.arraycopy(body, 0, frame, 1, body.length);
        channel.send(frame);
    }
}
