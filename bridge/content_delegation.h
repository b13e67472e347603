// Passing ISoundContent and ISoundThumbnail through to the host's standard content object.
//
// Readers and encoders do not read or write tags and pictures themselves: in their Open they
// have the host's core library make its standard content object for their stream
// (CreateStdContent) and pass every ISoundContent and ISoundThumbnail call straight to it,
// arguments and result unchanged. ContentDelegation holds the two host objects (one
// reference each) and does the forwarding; ContentForwarding<Base, ops> puts the eleven
// forwarding slots on an object whose ComObject base carries ISoundContent and
// ISoundThumbnail. The encoder answers its first three content operations itself with
// E_NOTIMPL (ContentOps::RefuseFirstThree); the reader passes all four on.
//
// The members are written only in Open (AttachContent) and at destruction (ReleaseContent);
// nothing is locked.
#pragma once

#include "addin/interfaces/sound_interfaces.h"
#include "platform/win32.h"

// The kind of content object that readers and encoders ask the host for.
constexpr DWORD kStdContentKind = 4;

class ContentDelegation {
public:
    ContentDelegation() = default;
    ~ContentDelegation() { ReleaseContent(); }
    ContentDelegation(const ContentDelegation&) = delete;
    ContentDelegation& operator=(const ContentDelegation&) = delete;

    // `create` is the host library's CreateStdContent as the module found it at load (null
    // when the host offers none); the holder passes it in, so the bridge reads no module
    // state. With a function: drops the objects held from an earlier Open (thumbnail first),
    // calls it with `stream`, the kind 4, the content member and `extra` (the reader passes
    // the address of a 64-bit zero, the encoder null), and takes the thumbnail from the
    // content object. The call's result is not examined. Without one nothing changes.
    void AttachContent(CreateStdContentFn create, IStream* stream, ULONGLONG* extra);

    // Releases the thumbnail, then the content object (each once, when held).
    void ReleaseContent();

    ISoundContent* content() const { return content_; }
    ISoundThumbnail* thumbnail() const { return thumbnail_; }

    // The forwarders. Without a content object the content operations give E_NOINTERFACE;
    // without a thumbnail, or with a null tested argument, the thumbnail operations give E_FAIL.
    HRESULT ContentOpA(UINT_PTR a);
    HRESULT ContentOpB(UINT_PTR a, UINT_PTR b, UINT_PTR c);
    HRESULT ContentOpC(UINT_PTR a, UINT_PTR b);
    HRESULT ContentOpD(UINT_PTR a, UINT_PTR b);
    HRESULT ThumbnailOpA(UINT_PTR a);
    HRESULT ThumbnailOpB(UINT_PTR a);
    HRESULT ThumbnailOpC(UINT_PTR a);
    HRESULT ThumbnailOpD(UINT_PTR a, UINT_PTR b);
    HRESULT ThumbnailOpE(UINT_PTR a, UINT_PTR b, UINT_PTR c);
    HRESULT ThumbnailOpF(UINT_PTR a);
    HRESULT ThumbnailOpG(UINT_PTR a);

private:
    ISoundContent* content_ = nullptr;
    ISoundThumbnail* thumbnail_ = nullptr;
};

enum class ContentOps {
    PassAll,           // the reader: ContentOpA-D reach the content object
    RefuseFirstThree,  // the encoder: ContentOpA-C answer E_NOTIMPL, ContentOpD is passed on
};

// The ISoundContent and ISoundThumbnail slots of an object whose `Base` (its ComObject)
// derives from both. The object reaches its holder as `delegation_`, calls AttachContent in
// its Open and ReleaseContent where its destruction order says, and answers
// IID_ISoundContent only while delegation_.content() is not null.
template <class Base, ContentOps kOps>
class ContentForwarding : public Base {
public:
    HRESULT STDMETHODCALLTYPE ContentOpA(UINT_PTR a) override {
        return kOps == ContentOps::RefuseFirstThree ? E_NOTIMPL : delegation_.ContentOpA(a);
    }
    HRESULT STDMETHODCALLTYPE ContentOpB(UINT_PTR a, UINT_PTR b, UINT_PTR c) override {
        return kOps == ContentOps::RefuseFirstThree ? E_NOTIMPL : delegation_.ContentOpB(a, b, c);
    }
    HRESULT STDMETHODCALLTYPE ContentOpC(UINT_PTR a, UINT_PTR b) override {
        return kOps == ContentOps::RefuseFirstThree ? E_NOTIMPL : delegation_.ContentOpC(a, b);
    }
    HRESULT STDMETHODCALLTYPE ContentOpD(UINT_PTR a, UINT_PTR b) override {
        return delegation_.ContentOpD(a, b);
    }
    HRESULT STDMETHODCALLTYPE ThumbnailOpA(UINT_PTR a) override { return delegation_.ThumbnailOpA(a); }
    HRESULT STDMETHODCALLTYPE ThumbnailOpB(UINT_PTR a) override { return delegation_.ThumbnailOpB(a); }
    HRESULT STDMETHODCALLTYPE ThumbnailOpC(UINT_PTR a) override { return delegation_.ThumbnailOpC(a); }
    HRESULT STDMETHODCALLTYPE ThumbnailOpD(UINT_PTR a, UINT_PTR b) override {
        return delegation_.ThumbnailOpD(a, b);
    }
    HRESULT STDMETHODCALLTYPE ThumbnailOpE(UINT_PTR a, UINT_PTR b, UINT_PTR c) override {
        return delegation_.ThumbnailOpE(a, b, c);
    }
    HRESULT STDMETHODCALLTYPE ThumbnailOpF(UINT_PTR a) override { return delegation_.ThumbnailOpF(a); }
    HRESULT STDMETHODCALLTYPE ThumbnailOpG(UINT_PTR a) override { return delegation_.ThumbnailOpG(a); }

protected:
    ContentForwarding() = default;

    ContentDelegation delegation_;
};
