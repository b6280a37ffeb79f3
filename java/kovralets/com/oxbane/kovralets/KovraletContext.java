package com.oxbane.kovralets;

import java.io.IOException;
import java.net.Socket;
import java.util.function.Predicate;

// What a Kovralet knows of the kernel that started it: where its main socket
// listens and the key every peer of the kernel presents there.
public final class KovraletContext {
    private final String host;
    private final int port;
    private final String key;
    // Told of every connection as soon as its socket exists, so that an
    // interrupt can close it; false: the Kovralet was stopped before.
    private final Predicate<KrfChannel> onConnect;

    public KovraletContext(String host, int port, String key, Predicate<KrfChannel> onConnect) {
        this.host = host;
        this.port = port;
        this.key = key;
        this.onConnect = onConnect;
    }

    // The result of a connection: the channel and the handle the kernel gave.
    public static final class Connection {
        public final KrfChannel channel;
        public final int handle;
        public final int kernelPid;

        Connection(KrfChannel channel, int handle, int kernelPid) {
            this.channel = channel;
            this.handle = handle;
            this.kernelPid = kernelPid;
        }
    }

    // Connects to the main socket with the hand-shake (Int32 1, then the key
    // counted with its NUL, in one frame) and reads the kernel's answer: the
    // handle of this connection and the kernel's process id.
    public Connection connect() throws IOException {
        KrfChannel channel = new KrfChannel(new Socket(host, port));
        // Before the hand-shake: an interrupt that comes while it runs closes
        // this connection too, instead of missing it.
        if (onConnect != null && !onConnect.test(channel)) {
            channel.close();
            throw new IOException("Kovralet stopped");
        }
        try {
            byte[] key = KrfChannel.counted(this.key);
            byte[] frame = new byte[4 + key.length];
            frame[3] = 1;
            System.arraycopy(key, 0, frame, 4, key.length);
            channel.send(frame);
            int handle = channel.readInt32();
            int pid = channel.readInt32();
            return new Connection(channel, handle, pid);
        } catch (IOException e) {
            channel.close();
            throw e;
        }
    }
}
