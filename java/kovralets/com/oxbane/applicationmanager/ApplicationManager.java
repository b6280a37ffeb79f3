package com.oxbane.applicationmanager;

import com.oxbane.kovralets.Kovralet;
import com.oxbane.kovralets.KovraletContext;
import com.oxbane.kovralets.KrfChannel;
import com.oxbane.kovralets.ManagerRequest;
import java.io.IOException;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.HashSet;
import java.util.Set;

// The Kovralet application manager: a headless Java process the kernel starts
// on demand. It connects back to the kernel's main socket, then serves the
// kernel's requests on that one connection until "<quit>" or the connection's end.
//
// The forms the kernel leaves to us, each the smallest that serves it:
// - Command line: 50588 dummy <port> <host> <context class> [<context options>].
//   The first two words and everything after the host are accepted and not
//   used. The key is never on the command line: it comes in KOVRA_LINK_KEY.
// - First line to the kernel: the key and a line feed. Without a key the line
//   is a message that does not start with a digit (the kernel shows such a
//   line as the failure) and the manager ends with status 1.
// - A request is the bytes up to a NUL (the kernel's prefix, when it sends
//   one, is the start of the same text).
// - "<get_kovralet_pipe>" with the kernel's process id: answered with the
//   empty text (a lone NUL); a headless manager has no window to hand over.
// - "<interrupt>": the connections of running Kovralets are closed and their
//   threads interrupted; nothing is answered.
// - "<quit>", or the end of the connection: the same, then the process ends
//   with status 0.
// - Any other request defines a Kovralet: a class name, then, after the first
//   blank or line feed, its argument text. A class that is a Kovralet is
//   answered with the byte 0 (no answer) and run on a thread of its own; it
//   connects to the main socket itself. A class that is a ManagerRequest
//   writes its own answer on this connection. Anything else is answered with
//   an error text.
// - Error texts: at most 127 bytes and a NUL, so that the kernel, which reads
//   up to 128 bytes, always takes the NUL with them and stays in step; a NUL
//   or line feed inside becomes a blank; they start with a letter, never with
//   a byte the kernel reads as another kind of answer.
// - Logging (-Dkovra.logging=on): one line per request on standard error.
public final class ApplicationManager {
    private static final String KEY_VARIABLE = "KOVRA_LINK_KEY";
    private static final String REQUEST_PIPE = "<get_kovralet_pipe>";
    private static final String REQUEST_QUIT = "<quit>";
    private static final String REQUEST_INTERRUPT = "<interrupt>";

    private static final String MSG_USAGE =
        "usage: ApplicationManager <ignored> <ignored> <port> <host> <context class> [<options>]";
    private static final String MSG_NO_KEY = "application manager started without a connection key";
    private static final String MSG_CANNOT_CONNECT = "application manager cannot connect to %s:%d: %s";
    private static final String MSG_UNKNOWN_CLASS = "unknown Kovralet class %s";
    private static final String MSG_NOT_KOVRALET = "class %s is not a Kovralet";
    private static final String MSG_CANNOT_START = "cannot start Kovralet %s: %s";

    // The kernel collects an error text up to this many bytes.
    private static final int ERROR_TEXT_LIMIT = 128;
    private static final int BYTE_NO_ANSWER = 0;

    private final KrfChannel channel;
    private final KovraletContext context;
    private final boolean logging;
    // Guarded by itself: the connections and threads of running Kovralets.
    private final Set<KrfChannel> kovraletChannels = new HashSet<>();
    private final Set<Thread> kovraletThreads = new HashSet<>();

    private ApplicationManager(KrfChannel channel, String host, int port, String key, boolean logging) {
        this.channel = channel;
        this.logging = logging;
        this.context = new KovraletContext(host, port, key, this::remember);
    }

    public static void main(String[] args) {
        int port;
        if (args.length < 4) {
            System.err.println(MSG_USAGE);
            System.exit(2);
            return;
        }
        try {
            port = Integer.parseInt(args[2]);
        } catch (NumberFormatException e) {
            System.err.println(MSG_USAGE);
            System.exit(2);
            return;
        }
        if (port <= 0 || port > 65535) {
            System.err.println(MSG_USAGE);
            System.exit(2);
            return;
        }
        String host = args[3];
        String key = System.getenv(KEY_VARIABLE);
        boolean logging = "on".equals(System.getProperty("kovra.logging"));
        KrfChannel channel;
        try {
            channel = new KrfChannel(new Socket(host, port));
        } catch (IOException e) {
            System.err.println(String.format(MSG_CANNOT_CONNECT, host, port, e.getMessage()));
            System.exit(1);
            return;
        }
        int status = 0;
        try {
            if (key == null || key.isEmpty()) {
                channel.send((MSG_NO_KEY + "\n").getBytes(StandardCharsets.UTF_8));
                status = 1;
            } else {
                channel.send((key + "\n").getBytes(StandardCharsets.UTF_8));
                new ApplicationManager(channel, host, port, key, logging).serve();
            }
        } catch (IOException e) {
            if (logging) System.err.println("kovralet manager: " + e);
        }
        channel.close();
        // Kovralet threads still running must not keep the process alive.
        System.exit(status);
    }

    private void log(String text) {
        if (logging) System.err.println("kovralet manager: " + text);
    }

    private void serve() throws IOException {
        for (;;) {
            String request = channel.readToNul();
            if (request == null || request.equals(REQUEST_QUIT)) {
                log(request == null ? "connection closed" : "quit");
                stopKovralets();
                return;
            }
            log("request " + request);
            if (request.equals(REQUEST_INTERRUPT)) {
                stopKovralets();
            } else if (request.startsWith(REQUEST_PIPE)) {
                channel.send(new byte[] {0});
            } else {
                start(request);
            }
        }
    }

    private void start(String definition) throws IOException {
        int split = 0;
        while (split < definition.length() && definition.charAt(split) != ' ' && definition.charAt(split) != '\n') {
            split++;
        }
        String name = definition.substring(0, split);
        String arguments = split < definition.length() ? definition.substring(split + 1) : "";
        Object instance;
        try {
            Class<?> type = Class.forName(name);
            if (!Kovralet.class.isAssignableFrom(type) && !ManagerRequest.class.isAssignableFrom(type)) {
                sendError(String.format(MSG_NOT_KOVRALET, name));
                return;
            }
            instance = type.getDeclaredConstructor().newInstance();
        } catch (ClassNotFoundException | NoClassDefFoundError e) {
            sendError(String.format(MSG_UNKNOWN_CLASS, name));
            return;
        } catch (ReflectiveOperationException | RuntimeException | LinkageError e) {
            sendError(String.format(MSG_CANNOT_START, name, e));
            return;
        }
        if (instance instanceof ManagerRequest) {
            ((ManagerRequest) instance).serve(channel, arguments);
            return;
        }
        Kovralet kovralet = (Kovralet) instance;
        Thread thread = new Thread(() -> run(kovralet, name, arguments), name);
        thread.setDaemon(true);
        synchronized (kovraletChannels) {
            kovraletThreads.add(thread);
        }
        channel.send(new byte[] {BYTE_NO_ANSWER});
        thread.start();
    }

    private void run(Kovralet kovralet, String name, String arguments) {
        try {
            kovralet.run(context, arguments);
        } catch (Exception e) {
            log(name + " ended: " + e);
        } finally {
            synchronized (kovraletChannels) {
                kovraletThreads.remove(Thread.currentThread());
            }
        }
    }

    // A Kovralet thread that an interrupt or quit has already stopped gets no
    // new connection: the stop and this test take the same lock, so a
    // connection is either closed by the stop or refused here.
    private boolean remember(KrfChannel kovraletChannel) {
        synchronized (kovraletChannels) {
            if (Thread.currentThread().isInterrupted()) return false;
            kovraletChannels.add(kovraletChannel);
            return true;
        }
    }

    private void stopKovralets() {
        synchronized (kovraletChannels) {
            for (KrfChannel c : kovraletChannels) c.close();
            kovraletChannels.clear();
            for (Thread t : kovraletThreads) t.interrupt();
        }
    }

    // The error-text answer, kept within the kernel's limit with its NUL.
    static byte[] errorText(String text) {
        byte[] bytes = text.getBytes(StandardCharsets.UTF_8);
        int n = Math.min(bytes.length, ERROR_TEXT_LIMIT - 1);
        // A cut never leaves the start of a multi-byte character behind.
        if (n < bytes.length) {
            while (n > 0 && (bytes[n] & 0xC0) == 0x80) n--;
        }
        byte[] frame = new byte[n + 1];
        for (int i = 0; i < n; i++) frame[i] = bytes[i] == 0 || bytes[i] == '\n' ? (byte) ' ' : bytes[i];
        return frame;
    }

    private void sendError(String text) throws IOException {
        log("error " + text);
        channel.send(errorText(text));
    }
}
