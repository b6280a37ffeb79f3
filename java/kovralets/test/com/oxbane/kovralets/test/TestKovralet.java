package com.oxbane.kovralets.test;

import com.oxbane.kovralets.Kovralet;
import com.oxbane.kovralets.KovraletContext;
import java.io.IOException;

// A headless Kovralet for the tests: it connects to the kernel, runs the
// steps of its argument text (see Script) and closes its connection.
// First line "handle <n>": the kernel must have given this handle.
public final class TestKovralet implements Kovralet {
    @Override
    public void run(KovraletContext context, String arguments) throws IOException {
        String[] lines = arguments.isEmpty() ? new String[0] : arguments.split("\n");
        KovraletContext.Connection connection = context.connect();
        try {
            int first = 0;
            if (lines.length > 0 && Script.verb(lines[0]).equals("handle")) {
                int expected = Integer.parseInt(Script.text(lines[0]));
                if (connection.handle != expected) {
                    throw new IOException("given handle " + connection.handle + ", expected " + expected);
                }
                first = 1;
            }
            Script.run(connection.channel, lines, first);
        } finally {
            connection.channel.close();
        }
    }
}
