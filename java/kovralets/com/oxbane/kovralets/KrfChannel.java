package com.oxbane.kovralets;

import java.io.BufferedInputStream;
import java.io.ByteArrayOutputStream;
import java.io.DataInputStream;
import java.io.EOFException;
import java.io.IOException;
import java.io.OutputStream;
import java.net.Socket;
import java.nio.charset.StandardCharsets;

// The client's half of the kernel's byte protocol on one socket: big-endian
// Int32s, texts counted with their NUL, request codes as single bytes. Every
// frame leaves in one write, so that the kernel never sees half of one from
// this side.
public final class KrfChannel implements AutoCloseable {
    public static final int OK_EVAL_TEXT_QUIET = 8;
    public static final int OK_ANSWER = 34;

    public static final int REPLY_DONE = 0;
    public static final int REPLY_STREAM = 9;
    public static final int REPLY_PREFIX = 19;

    // The kernel refuses texts longer than this; a longer one would be a
    // peer out of step.
    private static final int MAX_TEXT = 1 << 30;

    private final Socket socket;
    private final DataInputStream in;
    private final OutputStream out;

    public KrfChannel(Socket socket) throws IOException {
        this.socket = socket;
        socket.setTcpNoDelay(true);
        this.in = new DataInputStream(new BufferedInputStream(socket.getInputStream()));
        this.out = socket.getOutputStream();
    }

    public Socket socket() {
        return socket;
    }

    public static byte[] counted(String text) {
        byte[] body = text.getBytes(StandardCharsets.UTF_8);
        int n = body.length + 1;
        byte[] frame = new byte[4 + n];
        frame[0] = (byte) (n >>> 24);
        frame[1] = (byte) (n >>> 16);
        frame[2] = (byte) (n >>> 8);
        frame[3] = (byte) n;
        System.arraycopy(body, 0, frame, 4, body.length);
        return frame;
    }

    public synchronized void send(byte[] frame) throws IOException {
        out.write(frame);
        out.flush();
    }

    // A request code followed by its counted text.
    public void sendRequest(int code, String text) throws IOException {
        byte[] body = counted(text);
        byte[] frame = new byte[1 + body.length];
        frame[0] = (byte) code;
        System.arraycopy(body, 0, frame, 1, body.length);
        send(frame);
    }

    // Ends the kernel's loop serving this connection with its result text.
    public void sendAnswer(String text) throws IOException {
        sendRequest(OK_ANSWER, text);
    }

    public int readByte() throws IOException {
        int b = in.read();
        if (b < 0) throw new EOFException();
        return b;
    }

    public int readInt32() throws IOException {
        return in.readInt();
    }

    public String readCounted() throws IOException {
        int n = in.readInt();
        if (n < 0 || n > MAX_TEXT) throw new IOException("counted text of length " + n);
        byte[] body = new byte[n];
        in.readFully(body);
        int end = n;
        while (end > 0 && body[end - 1] == 0) end--;
        return new String(body, 0, end, StandardCharsets.UTF_8);
    }

    // The bytes up to a NUL (the manager's requests): null at the end of the
    // stream before any byte.
    public String readToNul() throws IOException {
        ByteArrayOutputStream text = new ByteArrayOutputStream();
        for (;;) {
            int b = in.read();
            if (b < 0) {
                if (text.size() == 0) return null;
                throw new EOFException();
            }
            if (b == 0) return new String(text.toByteArray(), StandardCharsets.UTF_8);
            text.write(b);
        }
    }

    // Evaluates a statement through the kernel and reads its replies up to the
    // end reply. Every reply kind met here other than the prefix carries one
    // counted body; a stream call would need an answer of its own, so this
    // channel is out of step when one arrives.
    public void evaluate(String statement) throws IOException {
        sendRequest(OK_EVAL_TEXT_QUIET, statement);
        for (;;) {
            int kind = readByte();
            if (kind == REPLY_DONE) return;
            if (kind == REPLY_PREFIX) continue;
            if (kind == REPLY_STREAM) throw new IOException("stream call during an evaluation");
            readCounted();
        }
    }

    @Override
    public void close() {
        try {
            socket.close();
        } catch (IOException ignored) {
            // Closing is all that is asked; the peer may have gone first.
        }
    }
}
