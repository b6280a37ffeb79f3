package com.oxbane.kovralets;

import java.io.IOException;
import java.net.Socket;
import java.util.function.Consumer;

// What a Kovralet knows of the kernel that started it: where its main socket
// listens and the key every peer of the kernel presents there.
public final class KovraletContext {
    private final String host;
    private final int port;
    private final String key;
    // Told of every connection made, so that an interrupt can close it.
    private final Consumer<KrfChannel> onConnect;

    public KovraletContext(String host, int port, String key, Consumer<KrfChannel> onConnect) {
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
        try {
            byte[] key = KrfChannel.counted(this.key);
            byte[] frame = new byte[4 + key.length];
            frame[3] = 1;
            System.arraycopy(key, 0, frame, 4, key.length);
            channel.send(frame);
            int handle = channel.readInt32();
            int pid = channel.readInt32();
            if (onConnect != null) onConnect.accept(channel);
            return new Connection(channel, handle, pid);
        } catch (IOException e) {
            channel.close();
            throw e;
        }
    }
}
